#include "net/dial.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/socket_connection.h"
#include "smtp/client.h"

namespace parcelo::net {
namespace {

using std::chrono::milliseconds;

TEST(SplitHostPortTest, UsualRules) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* error;
  } cases[] = {
      {"mail.example.com:25", "mail.example.com", "25", ""},
      {"[::1]:25", "::1", "25", ""},
      {"127.0.0.1:587", "127.0.0.1", "587", ""},
      {":25", "", "25", ""},
      {"::1:25", "", "", "address ::1:25: too many colons in address"},
      {"host", "", "", "address host: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:25", "", "", "address [::1:25: missing ']' in address"},
  };
  for (const Case& c : cases) {
    std::string host, port;
    Error e = SplitHostPort(c.in, &host, &port);
    EXPECT_EQ(e.message(), c.error) << c.in;
    if (!e) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// A socket listening on a free loopback port. Connections wait in the
// kernel's backlog until accepted: a server that never says a word.
class Listener {
 public:
  explicit Listener(int backlog = 4) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, backlog);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return port_; }
  int Accept() const { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  uint16_t port_;
};

class TimeoutTest : public ::testing::Test {
 protected:
  std::string Send(bool ssl) {
    config_.Host = "127.0.0.1";
    config_.Port = server_.port();
    config_.SSL = ssl;
    smtp::client c(&config_, nullptr);
    smtp::SessionOptions options;
    options.timeouts = {milliseconds(200), milliseconds(200),
                        milliseconds(200)};
    c.SetSessionOptions(options);
    return c.SendMail(smtp::Mail(), {}).message();
  }

  Listener server_;
  smtp::Config config_;
};

TEST_F(TimeoutTest, ServerThatNeverGreets) {
  EXPECT_EQ(Send(false), "SMTP dial error: read: i/o timeout after 200ms");
}

TEST_F(TimeoutTest, ServerThatNeverShakesHands) {
  EXPECT_EQ(Send(true), "TLS dial error: tls: handshake timeout after 200ms");
}

TEST(WriteTimeoutTest, AServerThatStopsReadingFailsTheData) {
  Listener listener;
  // Answers every command; after DATA's 354 it reads nothing more.
  std::atomic<bool> done{false};
  std::thread server([&listener, &done] {
    int fd = listener.Accept();
    auto say = [fd](const char* s) { send(fd, s, strlen(s), MSG_NOSIGNAL); };
    say("220 hi\r\n");
    std::string in;
    char buf[256];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end;
      bool data = false;
      while ((end = in.find("\r\n")) != std::string::npos) {
        std::string line = in.substr(0, end);
        in.erase(0, end + 2);
        if (line.rfind("EHLO", 0) == 0)
          say("250-hi\r\n250 AUTH PLAIN\r\n");
        else if (line.rfind("AUTH", 0) == 0)
          say("235 ok\r\n");
        else if (line == "DATA") {
          say("354 go\r\n");
          data = true;
          break;
        } else
          say("250 ok\r\n");
      }
      if (data) break;
    }
    while (!done) std::this_thread::sleep_for(milliseconds(10));
    close(fd);
  });
  char path[] = "/tmp/parcelo-write-timeout-XXXXXX";
  int file = mkstemp(path);
  std::string big(32 << 20, 'x');
  ASSERT_EQ(write(file, big.data(), big.size()),
            static_cast<ssize_t>(big.size()));
  lseek(file, 0, SEEK_SET);
  smtp::Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  smtp::client c(&config, nullptr);
  smtp::SessionOptions options;
  options.timeouts.write = milliseconds(200);
  c.SetSessionOptions(options);
  smtp::Mail mail;
  mail.To = {"a@example.com"};
  EXPECT_EQ(c.SendMail(mail, {{"big", file}}).message(),
            "SMTP error (during transmission of attachment \"big\"): write: "
            "no progress for 200ms");
  done = true;
  server.join();
  close(file);
  unlink(path);
}

TEST(ReplyTimeoutTest, ATricklingReplyTimesOutAsAWhole) {
  // Each read gets a byte, but the whole greeting never arrives in time.
  Listener listener;
  std::thread server([&listener] {
    int fd = listener.Accept();
    for (int i = 0; i < 30 && fd >= 0; ++i) {
      if (send(fd, "2", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    close(fd);
  });
  smtp::Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  smtp::client c(&config, nullptr);
  smtp::SessionOptions options;
  options.timeouts = {milliseconds(300), milliseconds(300), milliseconds(300)};
  c.SetSessionOptions(options);
  EXPECT_EQ(c.SendMail(smtp::Mail(), {}).message(),
            "SMTP dial error: read: i/o timeout after 300ms");
  server.join();
}

// Answers with fixed addresses, or fails: no name is ever looked up.
class FakeResolver : public Resolver {
 public:
  explicit FakeResolver(std::vector<uint16_t> ports, std::string fail = "")
      : ports_(std::move(ports)), fail_(std::move(fail)) {}
  Error Resolve(const std::string& host, const std::string& port,
                std::vector<Address>* out) override {
    asked_ = host + " " + port;
    if (!fail_.empty()) return Error(fail_);
    for (uint16_t p : ports_) {
      Address a;
      auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
      in->sin_family = AF_INET;
      in->sin_port = htons(p);
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.len = sizeof *in;
      out->push_back(a);
    }
    return {};
  }
  std::string asked_;

 private:
  std::vector<uint16_t> ports_;
  std::string fail_;
};

uint16_t ClosedPort() {
  Listener s;  // a port that was free a moment ago
  return s.port();
}

TEST(DialTest, TriesEachAddressInTurn) {
  struct Case {
    const char* name;
    std::vector<uint16_t> ports;
    std::string fail;
    std::string error;  // "" for a connection; $C is the closed port
  };
  Listener open;
  uint16_t closed = ClosedPort();
  std::string c = std::to_string(closed);
  std::vector<Case> cases = {
      {"first refuses, second accepts", {closed, open.port()}, "", ""},
      {"every address refuses",
       {closed, closed},
       "",
       "dial tcp mail.example.com:25: connect: Connection refused"},
      {"lookup fails",
       {},
       "Name or service not known",
       "dial tcp: lookup mail.example.com:25: Name or service not known"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeResolver resolver(k.ports, k.fail);
    std::unique_ptr<Connection> conn;
    Error e = Dial("mail.example.com:25", nullptr, Timeouts(), resolver, &conn);
    EXPECT_EQ(e.message(), k.error);
    EXPECT_EQ(conn != nullptr, k.error.empty());
    EXPECT_EQ(resolver.asked_, "mail.example.com 25");
  }
  FakeResolver unused({});
  std::unique_ptr<Connection> conn;
  EXPECT_EQ(Dial("::1:25", nullptr, Timeouts(), unused, &conn).message(),
            "dial tcp: address ::1:25: too many colons in address");
  EXPECT_EQ(unused.asked_, "");
}

TEST(DialTest, AConnectionNeverAcceptedTimesOut) {
  // A listener with a full accept queue drops further SYNs: the connection
  // never opens.
  Listener listener(0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listener.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(50));
  FakeResolver resolver({listener.port()});
  Timeouts t;
  t.connect = milliseconds(300);
  std::unique_ptr<Connection> conn;
  auto start = std::chrono::steady_clock::now();
  Error e = Dial("mail.example.com:25", nullptr, t, resolver, &conn);
  EXPECT_EQ(e.message(),
            "dial tcp mail.example.com:25: connect: i/o timeout after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int fd : queued) close(fd);
}

}  // namespace
}  // namespace parcelo::net

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// A server on loopback that accepts connections (through the kernel's
// backlog) and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  uint16_t port() const { return port_; }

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

  SilentServer server_;
  smtp::Config config_;
};

TEST_F(TimeoutTest, ServerThatNeverGreets) {
  EXPECT_EQ(Send(false), "SMTP dial error: read: i/o timeout after 200ms");
}

TEST_F(TimeoutTest, ServerThatNeverShakesHands) {
  EXPECT_EQ(Send(true), "TLS dial error: tls: handshake timeout after 200ms");
}

TEST(ReplyTimeoutTest, ATricklingReplyTimesOutAsAWhole) {
  // Each read gets a byte, but the whole greeting never arrives in time.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    for (int i = 0; i < 30 && fd >= 0; ++i) {
      if (send(fd, "2", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    close(fd);
  });
  smtp::Config config;
  config.Host = "127.0.0.1";
  config.Port = ntohs(addr.sin_port);
  smtp::client c(&config, nullptr);
  smtp::SessionOptions options;
  options.timeouts = {milliseconds(300), milliseconds(300), milliseconds(300)};
  c.SetSessionOptions(options);
  EXPECT_EQ(c.SendMail(smtp::Mail(), {}).message(),
            "SMTP dial error: read: i/o timeout after 300ms");
  server.join();
  close(listener);
}

TEST(DialTest, RefusedAndUnresolvable) {
  uint16_t port;
  {
    SilentServer s;  // a port that was free a moment ago
    port = s.port();
  }
  std::unique_ptr<Connection> conn;
  Timeouts t;
  EXPECT_EQ(
      Dial("127.0.0.1:" + std::to_string(port), nullptr, t, &conn).message(),
      "dial tcp 127.0.0.1:" + std::to_string(port) +
          ": connect: Connection refused");
  EXPECT_EQ(Dial("::1:25", nullptr, t, &conn).message(),
            "dial tcp: address ::1:25: too many colons in address");
  Error e = Dial("no-such-host.invalid:25", nullptr, t, &conn);
  EXPECT_EQ(e.message().rfind("dial tcp: lookup no-such-host.invalid:25: ", 0),
            0u)
      << e.message();
}

}  // namespace
}  // namespace parcelo::net

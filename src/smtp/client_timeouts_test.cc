/*
 * Tests the SMTP client's time-outs and greeting checks against misbehaving servers on loopback.
 * Each test starts a listener, and usually a thread that accepts one connection and then stays
 * silent, trickles bytes, stops reading or speaks plain text. It then configures a client with
 * short time-outs through SetSessionOptions, calls SendMail and compares the returned error text
 * exactly. Every server thread is joined before its test ends, so each server must finish once the
 * client gives up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "log/logger.h"
#include "smtp/client.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/loopback_listener.h"

// The sender's time-outs against real sockets on loopback.
namespace parcelo::smtp {
namespace {

using std::chrono::milliseconds;
using testing::Listener;

class TimeoutTest : public ::testing::Test {
 protected:
  // Sends an empty Mail with no attachments to the fixture's listener and keeps only the error
  // text; nothing in the fixture calls Accept or writes on server_, so no greeting ever comes.
  std::string Send(bool ssl) {
    config_.Host = "127.0.0.1";
    config_.Port = server_.port();
    config_.SSL = ssl;
    client c(&config_, nullptr);
    SessionOptions options;
    options.timeouts = {milliseconds(200), milliseconds(200),
                        milliseconds(200)};
    c.SetSessionOptions(options);
    return c.SendMail(Mail(), {}, nullptr).message();
  }

  Listener server_;
  Config config_;
};

TEST_F(TimeoutTest, ServerThatNeverGreets) {
  // Plain connection: the wait for the greeting is what expires.
  EXPECT_EQ(Send(false), "SMTP dial error: read: i/o timeout after 200ms");
}

TEST_F(TimeoutTest, ServerThatNeverShakesHands) {
  // With SSL the handshake wait expires first, with the same 200ms.
  EXPECT_EQ(Send(true), "TLS dial error: tls: handshake timeout after 200ms");
}

TEST(WriteTimeoutTest, AServerThatStopsReadingFailsTheData) {
  Listener listener;
  // Answers every command; after DATA's 354 it reads nothing more.
  std::atomic<bool> done{false};
  // Greets, answers every CRLF-terminated command, and after DATA stops calling recv, so the
  // client's unread bytes pile up in the socket.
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
      // A partial line stays in `in` until a later recv completes it.
      while ((end = in.find("\r\n")) != std::string::npos) {
        std::string line = in.substr(0, end);
        in.erase(0, end + 2);
        // rfind with position 0 is a starts-with test.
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
      // Leaves the outer loop too, so nothing after DATA is read.
      if (data) break;
    }
    while (!done) std::this_thread::sleep_for(milliseconds(10));
    close(fd);
  });
  char path[] = "/tmp/parcelo-write-timeout-XXXXXX";
  int file = mkstemp(path);
  // 32 << 20 is 33,554,432 bytes, enough that writes stop making progress against a peer that no
  // longer reads.
  std::string big(32 << 20, 'x');
  ASSERT_EQ(write(file, big.data(), big.size()),
            static_cast<ssize_t>(big.size()));
  // Rewinds so the client reads the attachment from its first byte.
  lseek(file, 0, SEEK_SET);
  Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  client c(&config, nullptr);
  SessionOptions options;
  // Only the write time-out is shortened; the others keep their defaults.
  options.timeouts.write = milliseconds(200);
  c.SetSessionOptions(options);
  Mail mail;
  mail.To = {"a@example.com"};
  EXPECT_EQ(c.SendMail(mail, {{"big", file}}, nullptr).message(),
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
    // One byte every 50ms means each read makes progress well within 300ms, yet 30 bytes take
    // about 1.5s; the expected error shows the limit applies to the whole reply. The fd check
    // skips sending if Accept failed.
    for (int i = 0; i < 30 && fd >= 0; ++i) {
      if (send(fd, "2", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    close(fd);
  });
  Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  client c(&config, nullptr);
  SessionOptions options;
  options.timeouts = {milliseconds(300), milliseconds(300), milliseconds(300)};
  c.SetSessionOptions(options);
  EXPECT_EQ(c.SendMail(Mail(), {}, nullptr).message(),
            "SMTP dial error: read: i/o timeout after 300ms");
  server.join();
}

// A server that sends its greeting after `greet_after` and closes, or
// when that is negative says nothing until the client gives up.
class LateGreeter {
 public:
  explicit LateGreeter(milliseconds greet_after)
      : thread_([this, greet_after] {
          // listener_ is declared before thread_, so it is fully constructed before this thread
          // uses it.
          int fd = listener_.Accept();
          if (greet_after.count() >= 0) {
            std::this_thread::sleep_for(greet_after);
            send(fd, "220 hi\r\n", 8, MSG_NOSIGNAL);
          } else {
            char buf[256];
            // Drains until the client closes, so this thread ends only after the client gives up.
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
          }
          close(fd);
        }) {}
  // For a negative delay this join waits for the client to close its side.
  ~LateGreeter() { thread_.join(); }
  uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::thread thread_;
};

// A port that waits for a TLS handshake never greets: the operator is told
// once, while the wait goes on.
TEST(GreetingTest, ASilentPlainPortIsNamedWhileTheWaitGoesOn) {
  struct Case {
    const char* name;
    bool ssl;
    int greet_after_ms;  // negative: never
    int warnings;
    std::string result;  // "*": anything but a time-out
  } cases[] = {
      {"greets at once", false, 0, 0, "*"},
      {"greets late", false, 250, 1, "*"},
      {"never greets", false, -1, 1,
       "SMTP dial error: read: i/o timeout after 500ms"},
      {"implicit TLS waits for its handshake alone", true, -1, 0,
       "TLS dial error: tls: handshake timeout after 500ms"},
  };
  // The warning fires once at 100ms: 250ms is late enough to warn but still succeeds, a silent
  // server warns and then times out at 500ms, and implicit TLS waits on the handshake with no
  // warning.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringWriter out;
    log::logger logger(&out, log::LevelInfo, [] { return 0; });
    std::string result;
    {
      // The inner scope destroys client before server, so the client's socket is closed before
      // ~LateGreeter joins, and the log is complete before it is counted.
      LateGreeter server{milliseconds(c.greet_after_ms)};
      smtp::Config config;
      config.Host = "127.0.0.1";
      config.Port = server.port();
      config.SSL = c.ssl;
      smtp::client client(&config, &logger);
      smtp::SessionOptions options;
      options.timeouts = {milliseconds(500), milliseconds(500),
                          milliseconds(500)};
      options.greeting_warning = milliseconds(100);
      client.SetSessionOptions(options);
      smtp::Mail mail;
      mail.To = {"a@example.com"};
      result = client.SendMail(mail, {}, nullptr).message();
    }
    std::string warning =
        "[warning] No greeting from the server after 100 ms; if this port "
        "expects TLS from the first byte (usually 465), use smtp.ssl\n";
    size_t count = 0;
    // Searching again from p + 1 counts every occurrence, so a repeated warning fails the count.
    for (size_t p = out.data().find(warning); p != std::string::npos;
         p = out.data().find(warning, p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(c.warnings)) << out.data();
    // "*" only requires that the error is not a time-out.
    if (std::string(c.result) == "*") {
      EXPECT_EQ(result.find("timeout"), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
}

// Implicit TLS on a port that speaks SMTP first: OpenSSL's own words, and
// what to do about it.
TEST(GreetingTest, ImplicitTlsOnAPlainPortSaysWhatToUse) {
  Listener listener;
  std::thread server([&listener] {
    int fd = listener.Accept();
    // 28 is the byte length of this greeting line.
    send(fd, "220 mail.example.com ESMTP\r\n", 28, MSG_NOSIGNAL);
    char buf[512];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
  });
  smtp::Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  config.SSL = true;
  smtp::client client(&config, nullptr);
  // The client expects a TLS handshake but gets plain SMTP text, so the handshake fails; the
  // message adds which setting to use instead.
  EXPECT_EQ(client.SendMail(smtp::Mail(), {}, nullptr).message(),
            "TLS dial error: tls: error:0A00010B:SSL routines::wrong version "
            "number; the server speaks plain text first: use smtp.tls "
            "(STARTTLS) instead of smtp.ssl");
  server.join();
}

}  // namespace
}  // namespace parcelo::smtp

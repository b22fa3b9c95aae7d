#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "smtp/client.h"
#include "tests/support/loopback_listener.h"

// The sender's time-outs against real sockets on loopback.
namespace parcelo::smtp {
namespace {

using std::chrono::milliseconds;
using testing::Listener;

class TimeoutTest : public ::testing::Test {
 protected:
  std::string Send(bool ssl) {
    config_.Host = "127.0.0.1";
    config_.Port = server_.port();
    config_.SSL = ssl;
    client c(&config_, nullptr);
    SessionOptions options;
    options.timeouts = {milliseconds(200), milliseconds(200),
                        milliseconds(200)};
    c.SetSessionOptions(options);
    return c.SendMail(Mail(), {}).message();
  }

  Listener server_;
  Config config_;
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
  Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  client c(&config, nullptr);
  SessionOptions options;
  options.timeouts.write = milliseconds(200);
  c.SetSessionOptions(options);
  Mail mail;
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
  Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  client c(&config, nullptr);
  SessionOptions options;
  options.timeouts = {milliseconds(300), milliseconds(300), milliseconds(300)};
  c.SetSessionOptions(options);
  EXPECT_EQ(c.SendMail(Mail(), {}).message(),
            "SMTP dial error: read: i/o timeout after 300ms");
  server.join();
}

}  // namespace
}  // namespace parcelo::smtp

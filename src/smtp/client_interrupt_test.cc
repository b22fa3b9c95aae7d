// The real sender over a loopback socket, with the process's signals: once
// the server said 250 to the mail, a signal no longer cuts the exchange
// short, so the mail is never taken for one that failed and sent again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/interrupt.h"
#include "smtp/client.h"
#include "tests/support/loopback_listener.h"

namespace parcelo::smtp {
namespace {

using std::chrono::milliseconds;

// Reads one line (without CR LF) from `fd`; empty at the end.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

void Say(int fd, const std::string& reply) {
  std::string line = reply + "\r\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

class SignalAfterAcceptanceTest : public ::testing::Test {
 protected:
  SignalAfterAcceptanceTest() {
    interrupt::Reset();
    interrupt::Install();
  }
  ~SignalAfterAcceptanceTest() override { interrupt::Uninstall(); }
};

TEST_F(SignalAfterAcceptanceTest, ArrivingBeforeTheReplyToQuit) {
  testing::Listener listener;
  std::thread server([&listener] {
    int fd = listener.Accept();
    Say(fd, "220 test server");
    for (std::string line = ReadLine(fd); !line.empty(); line = ReadLine(fd)) {
      if (line.starts_with("EHLO")) {
        Say(fd, "250 test server");
      } else if (line == "DATA") {
        Say(fd, "354 go ahead");
        while (ReadLine(fd) != ".") {
        }
        Say(fd, "250 2.0.0 queued");
      } else if (line == "QUIT") {
        // The operator stops the run while QUIT's reply is on its way.
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(milliseconds(50));
        Say(fd, "221 bye");
        break;
      } else {
        Say(fd, "250 ok");
      }
    }
    close(fd);
  });
  Config config;
  config.Host = "127.0.0.1";
  config.Port = listener.port();
  Mail mail;
  mail.From = "robot@example.com";
  mail.To = {"a@example.com"};
  mail.Subject = "Files";
  client c(&config, nullptr);

  EXPECT_EQ(c.SendMail(mail, {}, nullptr).message(), "");
  EXPECT_EQ(interrupt::Pending(), SIGTERM);
  server.join();
}

}  // namespace
}  // namespace parcelo::smtp

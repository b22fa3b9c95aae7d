/*
 * Checks that Session::Auth puts a mechanism's initial response on the AUTH line only while the
 * whole command, CR LF included, fits in 512 octets. A longer command goes out as a bare AUTH, and
 * the response follows after the server's empty 334 challenge. A scripted connection plays the
 * server, with each line the client sends releasing the next reply, and the recorded lines are
 * compared with the expected ones.
 */
#include "smtp/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "smtp/base64.h"
#include "tests/fakes/scripted_connection.h"

namespace parcelo::smtp {
namespace {

using ::testing::ElementsAreArray;

// A mechanism of any name with a fixed initial response, accepted at once.
class fixedMechanism final : public AuthMechanism {
 public:
  fixedMechanism(std::string name, std::string initial)
      : name_(std::move(name)), initial_(std::move(initial)) {}
  Error Start(const AuthServerInfo&, std::string* name,
              AuthResponse* initial) override {
    *name = name_;
    *initial = initial_;
    return {};
  }
  Error Next(std::string_view, bool more, AuthResponse* response) override {
    response->reset();
    // A further challenge (more true) is answered with an error; with none, the response is left
    // empty and nothing fails.
    return more ? Error("unexpected server challenge") : Error();
  }

 private:
  std::string name_, initial_;
};

// RFC 4954 section 4: "AUTH <name> <initial response>" with its CR LF may
// take 512 octets; a longer one waits for the server's empty challenge.
TEST(SessionAuthTest, InitialResponseUpTo512Octets) {
  // 375 is a multiple of 3, so base64 gives exactly 375 / 3 * 4 = 500 characters with no padding.
  const std::string initial(375, 'x');  // 500 characters of base64
  const std::string encoded = Base64Encode(initial);
  // Only the name's length moves the command across the limit: 5 for "AUTH ", plus the name, plus
  // 1, plus 500, plus 2 gives 511 for ABC, 512 for ABCD and 513 for ABCDE.
  struct Case {
    const char* name;
    size_t octets;
    bool one_line;
  } cases[] = {{"ABC", 511, true}, {"ABCD", 512, true}, {"ABCDE", 513, false}};
  for (const Case& c : cases) {
    std::string one = std::string("AUTH ") + c.name + " " + encoded;
    // Guards that arithmetic, so a change to the response's size cannot move every case to one
    // side of the limit.
    ASSERT_EQ(one.size() + 2, c.octets);
    std::vector<std::string> replies = {"250-hi\n250 AUTH " +
                                        std::string(c.name)};
    std::vector<std::string> sent = {"EHLO localhost"};
    if (c.one_line) {
      sent.push_back(one);
    } else {
      // The reply to the bare AUTH line: an empty challenge that lets the encoded response follow.
      replies.push_back("334 ");
      sent.push_back(std::string("AUTH ") + c.name);
      sent.push_back(encoded);
    }
    replies.push_back("235 2.7.0 ok");
    testing::ScriptedConnection conn("220 hi", replies);
    Session session(std::make_unique<testing::BorrowedConnection>(&conn),
                    "localhost", false, SessionOptions());
    ASSERT_FALSE(session.Greet());
    fixedMechanism mechanism(c.name, initial);
    EXPECT_FALSE(session.Auth(mechanism)) << c.octets;
    EXPECT_THAT(conn.sent(), ElementsAreArray(sent)) << c.octets;
    EXPECT_EQ(session.mechanism(), c.name);
  }
}

}  // namespace
}  // namespace parcelo::smtp

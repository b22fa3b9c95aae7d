#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "smtp/auth_login.h"
#include "smtp/auth_multi.h"
#include "smtp/auth_plain.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::smtp {
namespace {

struct StartCase {
  const char* server;
  bool tls;
  const char* error;  // empty for success
};

// Both mechanisms refuse the same connections.
const StartCase kStartCases[] = {
    {"localhost", false, ""},
    {"127.0.0.1", false, ""},
    {"::1", false, ""},
    {"127.0.0.2", false, "unencrypted connection"},
    {"LOCALHOST", false, "unencrypted connection"},
    {"mail.example.com", false, "unencrypted connection"},
    {"mail.example.com", true, "wrong host name"},
    {"[::1]", true, "wrong host name"},
};

TEST(AuthStartTest, PlainAndLoginRefuseTheSameServers) {
  for (const StartCase& c : kStartCases) {
    AuthServerInfo info{c.server, c.tls, {}};
    std::string host =
        c.error == std::string("wrong host name") ? "other" : c.server;
    std::string name;
    AuthResponse initial;
    plainMechanism plain("", "u", "p", host);
    EXPECT_EQ(plain.Start(info, &name, &initial).message(), c.error)
        << c.server;
    EXPECT_EQ(name, *c.error ? "" : "PLAIN");
    auto login = LoginAuth("u", "p", host);
    EXPECT_EQ(login->Start(info, &name, &initial).message(), c.error)
        << c.server;
    EXPECT_EQ(name, *c.error ? "" : "LOGIN");
    EXPECT_FALSE(initial.has_value());
  }
}

TEST(PlainTest, InitialResponseAndChallenges) {
  plainMechanism plain("", "", "", "localhost");
  std::string name;
  AuthResponse initial, response;
  ASSERT_FALSE(plain.Start({"localhost", false, {}}, &name, &initial));
  EXPECT_EQ(*initial, std::string("\0\0", 2));
  EXPECT_EQ(plain.Next("", true, &response).message(),
            "unexpected server challenge");
  EXPECT_FALSE(plain.Next("2.7.0 ok", false, &response));
  EXPECT_FALSE(response.has_value());
}

TEST(LoginTest, StateDecides) {
  struct Case {
    loginState state;
    bool more;
    const char* error;
    std::optional<std::string> response;
    loginState after;
  } cases[] = {
      {loginState::kStarted, true, "", "user", loginState::kUsernameSent},
      {loginState::kStarted, false, "unexpected lack of server challenge",
       std::nullopt, loginState::kStarted},
      {loginState::kUsernameSent, true, "", "", loginState::kPasswordSent},
      {loginState::kUsernameSent, false, "unexpected lack of server challenge",
       std::nullopt, loginState::kUsernameSent},
      {loginState::kPasswordSent, true, "", std::nullopt,
       loginState::kPasswordSent},
      {loginState::kPasswordSent, false, "", std::nullopt,
       loginState::kPasswordSent},
      {loginState::kNew, true, "unexpected state", std::nullopt,
       loginState::kNew},
  };
  for (const Case& c : cases) {
    loginAuth login("user", "", "localhost");  // an empty password
    // Bring it to the state through its own steps.
    std::string name;
    AuthResponse response;
    if (c.state != loginState::kNew) {
      ASSERT_FALSE(login.Start({"localhost", false, {}}, &name, &response));
    }
    for (auto s = loginState::kStarted; s < c.state;
         s = static_cast<loginState>(static_cast<int>(s) + 1)) {
      ASSERT_FALSE(login.Next("challenge", true, &response));
    }
    ASSERT_EQ(login.state(), c.state);
    EXPECT_EQ(login.Next("ignored", c.more, &response).message(), c.error);
    EXPECT_EQ(response, c.response);
    EXPECT_EQ(login.state(), c.after);
  }
  loginAuth twice("u", "p", "localhost");
  std::string name;
  AuthResponse initial;
  ASSERT_FALSE(twice.Start({"localhost", false, {}}, &name, &initial));
  EXPECT_EQ(twice.Start({"localhost", false, {}}, &name, &initial).message(),
            "unexpected state");
}

class MultiAuthTest : public ::testing::Test {
 protected:
  std::unique_ptr<multiAuth> Make() {
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs;
    mechs["PLAIN"] =
        std::make_unique<plainMechanism>("", "u", "p", "localhost");
    mechs["LOGIN"] = LoginAuth("u", "p", "localhost");
    return MultiAuth(std::move(mechs), &logger_);
  }
  StringWriter out_;
  log::logger logger_{&out_, log::LevelDebug, [] { return 0; }};
};

TEST_F(MultiAuthTest, ServerOrderDecides) {
  struct Case {
    std::vector<std::string> advertised;
    const char* chosen;
  } cases[] = {{{"LOGIN", "PLAIN"}, "LOGIN"},
               {{"PLAIN", "LOGIN"}, "PLAIN"},
               {{"CRAM-MD5", "PLAIN"}, "PLAIN"},
               {{"plain", "login"}, ""},
               {{}, ""}};
  for (const Case& c : cases) {
    auto m = Make();
    std::string name;
    AuthResponse initial;
    EXPECT_FALSE(m->Start({"localhost", false, c.advertised}, &name, &initial));
    EXPECT_EQ(name, c.chosen);
    EXPECT_EQ(m->selected(), c.chosen);
  }
  EXPECT_THAT(out_.data(), ::testing::HasSubstr(
                               "[debug] smtp.MultiAuth.Start: Authenticating "
                               "using mechanism \"LOGIN\"\n"));
}

TEST_F(MultiAuthTest, NextGoesToTheChosenMechanism) {
  auto m = Make();
  AuthResponse response;
  EXPECT_EQ(m->Next("", true, &response).message(),
            "unexpected server challenge");
  std::string name;
  AuthResponse initial;
  ASSERT_FALSE(m->Start({"localhost", false, {"LOGIN"}}, &name, &initial));
  ASSERT_FALSE(m->Next("Username:", true, &response));
  EXPECT_EQ(response, "u");
}

}  // namespace
}  // namespace parcelo::smtp

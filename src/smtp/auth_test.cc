/*
 * Tests the AUTH mechanisms only through Start, Next and their accessors. It covers the server
 * refusals shared by PLAIN, LOGIN and the bearer mechanisms, the LOGIN state machine, mechanism
 * choice in multiAuth, and the exact bytes of bearer initial responses. It also covers bearer
 * failure handling and the two helpers that turn failure reports and reply codes into text. Most
 * tests are tables, and each row's input is streamed into its expectations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "smtp/auth_login.h"
#include "smtp/auth_multi.h"
#include "smtp/auth_oauthbearer.h"
#include "smtp/auth_plain.h"
#include "smtp/auth_xoauth2.h"
#include "smtp/base64.h"
#include "smtp/bearer_failure.h"
#include "smtp/known_refusals.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::smtp {
namespace {

// The server text is both the server name and, unless a host mismatch is expected, the configured
// host. The error is compared with message(), so an empty string means success.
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
    // The same name is reused for both mechanisms. Each Start clears it first, so an empty name
    // after a refusal is not left over from an earlier call.
    EXPECT_EQ(name, *c.error ? "" : "PLAIN");
    auto login = LoginAuth("u", "p", host);
    EXPECT_EQ(login->Start(info, &name, &initial).message(), c.error)
        << c.server;
    EXPECT_EQ(name, *c.error ? "" : "LOGIN");
    // Checked only after LOGIN: its Start resets what PLAIN wrote and never sets an initial
    // response.
    EXPECT_FALSE(initial.has_value());
  }
}

// With every field empty, the initial response is exactly two NUL bytes. A challenge fails, while
// the final reply (more false) succeeds and leaves no response.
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

// Each row builds a fresh object and walks it to the row's state through Start and the right
// number of challenges. It then checks one Next call for its error, its response and the state
// afterwards.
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
    // The empty password makes the kUsernameSent row expect an empty string, which is still a
    // response, unlike std::nullopt.
    loginAuth login("user", "", "localhost");  // an empty password
    // Bring it to the state through its own steps.
    std::string name;
    AuthResponse response;
    if (c.state != loginState::kNew) {
      ASSERT_FALSE(login.Start({"localhost", false, {}}, &name, &response));
    }
    // Relies on consecutive enum values: reaching kPasswordSent takes two challenges from
    // kStarted, and kStarted takes none.
    for (auto s = loginState::kStarted; s < c.state;
         s = static_cast<loginState>(static_cast<int>(s) + 1)) {
      ASSERT_FALSE(login.Next("challenge", true, &response));
    }
    ASSERT_EQ(login.state(), c.state);
    EXPECT_EQ(login.Next("ignored", c.more, &response).message(), c.error);
    EXPECT_EQ(response, c.response);
    EXPECT_EQ(login.state(), c.after);
  }
  // A second Start fails even though the server check passes, because the state is no longer kNew.
  loginAuth twice("u", "p", "localhost");
  std::string name;
  AuthResponse initial;
  ASSERT_FALSE(twice.Start({"localhost", false, {}}, &name, &initial));
  EXPECT_EQ(twice.Start({"localhost", false, {}}, &name, &initial).message(),
            "unexpected state");
}

class MultiAuthTest : public ::testing::Test {
 protected:
  // Both mechanisms target localhost, so the server check never interferes and only the advertised
  // list decides.
  std::unique_ptr<multiAuth> Make() {
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs;
    mechs["PLAIN"] =
        std::make_unique<plainMechanism>("", "u", "p", "localhost");
    mechs["LOGIN"] = LoginAuth("u", "p", "localhost");
    return MultiAuth(std::move(mechs), &logger_);
  }
  StringWriter out_;
  // Logs at debug level into out_, so the choice can be read back as text.
  log::logger logger_{&out_, log::LevelDebug, [] { return 0; }};
};

// The server's order decides, not the map's. Names that differ only in case match nothing, and an
// empty list chooses nothing yet still succeeds with an empty name.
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
  // out_ gathers the log lines of every row; finding the first row's line is enough to check the
  // format and the quoting.
  EXPECT_THAT(out_.data(), ::testing::HasSubstr(
                               "[debug] smtp.MultiAuth.Start: Authenticating "
                               "using mechanism \"LOGIN\"\n"));
}

// Before Start there is no chosen mechanism, so Next fails. Once LOGIN is chosen, the first
// challenge is answered with the user name by LOGIN itself.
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

// The providers' and the RFC's own examples, byte for byte.
TEST(BearerTest, GoldenInitialResponses) {
  // A TLS connection whose name matches the host, so both mechanisms pass their checks and build a
  // response.
  AuthServerInfo tls{"server.example.com", true, {}};
  std::string name;
  AuthResponse initial;
  xoauth2Mechanism xoauth2("test@contoso.onmicrosoft.com",
                           "EwBAAl3BAAUFFpUAo7J3Ve0bjLBWZWCclRC3EoAA",
                           "server.example.com");
  ASSERT_FALSE(xoauth2.Start(tls, &name, &initial));
  EXPECT_EQ(name, "XOAUTH2");
  // Compared after Base64Encode, so any change to field order, separators or escaping shows up as
  // a different string.
  EXPECT_EQ(Base64Encode(*initial),
            "dXNlcj10ZXN0QGNvbnRvc28ub25taWNyb3NvZnQuY29tAWF1dGg9QmVhcmVyIEV3Qk"
            "FBbDNCQUFVRkZwVUFvN0ozVmUwYmpMQldaV0NjbFJDM0VvQUEBAQ==");
  // RFC 7628 section 4.1.
  oauthbearerMechanism bearer(
      "user@example.com",
      "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com", 587);
  // Port 587 goes into the response as decimal text.
  ASSERT_FALSE(bearer.Start(tls, &name, &initial));
  EXPECT_EQ(name, "OAUTHBEARER");
  EXPECT_EQ(Base64Encode(*initial),
            "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcn"
            "Q9NTg3AWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRH"
            "RXVZMjl0Q2c9PQEB");
}

TEST(BearerTest, AuthorizationIdentityIsEscaped) {
  // The user name is escaped only inside the GS2 "a=" field; the host, port and token around it
  // stay as given.
  oauthbearerMechanism bearer("a,b=c@example.com", "t", "localhost", 25);
  std::string name;
  AuthResponse initial;
  ASSERT_FALSE(bearer.Start({"localhost", false, {}}, &name, &initial));
  EXPECT_EQ(*initial,
            "n,a=a=2Cb=3Dc@example.com,\x01host=localhost\x01port=25\x01"
            "auth=Bearer t\x01\x01");
}

// Both refuse what PLAIN refuses, and what would break their framing,
// before anything is sent.
TEST(BearerTest, RefusedBeforeTheTokenLeaves) {
  // The accepted token shows that "-._~+/" and trailing "=" pass. An empty token, a control byte,
  // a space and an "=" inside the token are refused.
  struct Case {
    const char* server;
    bool tls;
    const char* user;
    const char* token;
    const char* error;
  } cases[] = {
      {"localhost", false, "u@example.com", "abc-._~+/==", ""},
      {"mail.example.com", true, "u@example.com", "abc", ""},
      {"mail.example.com", false, "u@example.com", "abc",
       "unencrypted connection"},
      {"127.0.0.2", false, "u@example.com", "abc", "unencrypted connection"},
      {"localhost", false, "u\x01@example.com", "abc",
       "the user name holds a control character"},
      {"localhost", false, "u@example.com", "",
       "the access token holds characters a bearer token cannot"},
      {"localhost", false, "u@example.com",
       "a\x01"
       "b",
       "the access token holds characters a bearer token cannot"},
      {"localhost", false, "u@example.com", "a b",
       "the access token holds characters a bearer token cannot"},
      {"localhost", false, "u@example.com", "a=b",
       "the access token holds characters a bearer token cannot"},
  };
  // Each mechanism is built with the row's server as host, so only TLS, the user name and the
  // token decide. An initial response must exist exactly when Start succeeds.
  for (const Case& c : cases) {
    AuthServerInfo info{c.server, c.tls, {}};
    std::string name;
    AuthResponse initial;
    xoauth2Mechanism x(c.user, c.token, c.server);
    EXPECT_EQ(x.Start(info, &name, &initial).message(), c.error) << c.token;
    EXPECT_EQ(initial.has_value(), !*c.error);
    oauthbearerMechanism o(c.user, c.token, c.server, 25);
    EXPECT_EQ(o.Start(info, &name, &initial).message(), c.error) << c.token;
    EXPECT_EQ(initial.has_value(), !*c.error);
  }
  // The host mismatch is tested apart from the table, because the table ties the host to the
  // server name.
  xoauth2Mechanism wrong("u", "t", "other");
  std::string name;
  AuthResponse initial;
  EXPECT_EQ(wrong.Start({"localhost", false, {}}, &name, &initial).message(),
            "wrong host name");
}

// A challenge is the server's report: answered once with what asks for the
// final reply, and kept.
TEST(BearerTest, FailureReportIsAnsweredOnce) {
  // XOAUTH2 answers the report with an empty string and OAUTHBEARER with a lone 0x01. Both keep
  // the report, refuse a second challenge, and leave no response on the final reply.
  const std::string report = R"({"status":"invalid_token"})";
  xoauth2Mechanism x("u", "t", "localhost");
  oauthbearerMechanism o("u", "t", "localhost", 25);
  struct Case {
    bearerMechanism* mechanism;
    const char* answer;
  } cases[] = {{&x, ""}, {&o, "\x01"}};
  for (const Case& c : cases) {
    AuthResponse response;
    ASSERT_FALSE(c.mechanism->Next(report, true, &response));
    EXPECT_EQ(response, c.answer);
    EXPECT_EQ(c.mechanism->failure(), report);
    EXPECT_EQ(c.mechanism->Next(report, true, &response).message(),
              "unexpected server challenge");
    EXPECT_FALSE(c.mechanism->Next("2.7.0 ok", false, &response));
    EXPECT_FALSE(response.has_value());
  }
}

// Only string values of "status" and "scope" are described, each quoted, and other members are
// dropped. A numeric status or an array scope gives nothing, as do non-object and invalid JSON. A
// JSON-escaped newline comes out escaped again.
TEST(BearerFailureTest, StatusAndScopeOnly) {
  struct Case {
    const char* report;
    const char* want;
  } cases[] = {
      {R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})",
       R"(status "400", scope "https://mail.google.com/")"},
      {R"({"status":"invalid_token","openid-configuration":"x"})",
       R"(status "invalid_token")"},
      {R"({"status":401,"scope":["a"]})", ""},
      {R"({"status":"a\nb"})", R"(status "a\nb")"},
      {R"(["status"])", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeBearerFailure(c.report), c.want) << c.report;
  }
}

// A fix is found only when the reply code and the enhanced status code are both known. 5.7.3 under
// 550 gives nothing, and neither does 5.7.30 under 535. 5.7.600 does not match 5.7.60 by prefix,
// and a 430 also needs its text, since "busy" gives nothing.
TEST(KnownFixTest, ExactCodesOnly) {
  struct Case {
    int code;
    const char* text;
    bool bearer;
    bool fixed;
  } cases[] = {
      {535, "5.7.3 Authentication unsuccessful", true, true},
      {535, "5.7.3 Authentication unsuccessful", false, true},
      {535, "5.7.139 Authentication unsuccessful, blocked", true, true},
      {550, "5.7.30 Basic authentication is not supported", false, true},
      {430, "4.2.0 STOREDRV; mailbox logon failure", true, true},
      {550, "5.7.60 SMTP; Client does not have permissions", true, true},
      {554, "5.7.60", false, true},
      {535, "5.7.30 nothing known", true, false},
      {535, "5.7.8 Username and Password not accepted", false, false},
      {550, "5.7.3 not an AUTH reply", true, false},
      {430, "4.2.0 busy", true, false},
      {550, "5.7.600 not it", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!KnownFix(c.code, c.text, c.bearer).empty(), c.fixed) << c.text;
  }
  // The bearer flag changes the advice text for the same 535 5.7.3 reply.
  EXPECT_NE(KnownFix(535, "5.7.3", true), KnownFix(535, "5.7.3", false));
}

}  // namespace
}  // namespace parcelo::smtp

/*
 * Tests TokenProvider against a scripted fake token endpoint, a temporary state directory and a
 * clock the fixture sets by hand. FakeEndpoint stands in for HttpClient: each PostForm records the
 * URL and the decoded form, runs an optional hook, then hands back the next queued answer.
 * Provider() builds a new TokenProvider from settings_ and credentials_, so a test changes those
 * before calling it. Get() turns Token() into a pair of token (or "ERROR: " text) and cached flag,
 * and Saved() reads the state file back from disk. The tests cover cache lifetime, refresh-token
 * rotation, state-file write failures, error texts, signed assertions, the lock and the token
 * file.
 */
#include "oauth/token_provider.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "oauth/jwt.h"
#include "tests/fakes/failing_whole_writes.h"
#include "tests/fakes/file_system_wrapper.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace parcelo::oauth {
namespace {

using namespace std::chrono_literals;

// A token endpoint as data: the answers it gives in turn, and every form
// it got.
class FakeEndpoint : public HttpClient {
 public:
  // Records the URL and form before anything else, so a test can inspect a request even when no
  // answer is queued. on_post runs after recording but before the reply is handed back, which lets
  // a test change the disk between the request and the provider's handling of the answer.
  Error PostForm(const std::string& url, const std::string& form,
                 HttpResponse* response) override {
    urls.push_back(url);
    forms.push_back(Decode(form));
    if (on_post) on_post();
    // With nothing queued the provider sees a transport failure, not a stale reply.
    if (answers.empty()) return Error("no answer scripted");
    *response = answers.front();
    answers.pop_front();
    return {};
  }

  // The content type is always application/json, which is why the status-only error texts in these
  // tests read "(application/json)".
  void Answer(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    answers.push_back(r);
  }

  // Splits on "&", then on the first "=", and unescapes both halves; a repeated key keeps its last
  // value. The loop runs while start <= size so the pair after the last "&" is read. Example:
  // "a=1&b=%2F" gives {a: "1", b: "/"}.
  static std::map<std::string, std::string> Decode(const std::string& form) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= form.size()) {
      size_t amp = form.find('&', start);
      if (amp == std::string::npos) amp = form.size();
      std::string pair = form.substr(start, amp - start);
      size_t eq = pair.find('=');
      out[Unescape(pair.substr(0, eq))] = Unescape(pair.substr(eq + 1));
      start = amp + 1;
    }
    return out;
  }
  // Each %XX with two characters after the "%" becomes one byte, read as hex by stoi. Example:
  // "a%2Fb" at i = 1 has 1 + 2 < 5, stoi("2F", 16) is 47, and the result is "a/b".
  static std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() + 0) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // Consumed front first; a test clears it to drop answers that were never used.
  std::deque<HttpResponse> answers;
  std::vector<std::string> urls;
  // One decoded form per request, in order, so forms.size() counts the requests made.
  std::vector<std::map<std::string, std::string>> forms;
  std::function<void()> on_post;
};

// A signed token's header (0) or claims (1), decoded.
std::string Part(const std::string& jwt, int index) {
  // The header is the text before the first dot and the claims the text between the first and last
  // dots; the signature after the last dot is never returned.
  size_t a = jwt.find('.'), b = jwt.rfind('.');
  return testing::FromBase64Url(index == 0 ? jwt.substr(0, a)
                                           : jwt.substr(a + 1, b - a - 1));
}

class TokenProviderTest : public ::testing::Test {
 protected:
  // The logger writes at debug level into out_, so tests can search all logged text, both for
  // debug messages and to prove no token leaks into it.
  TokenProviderTest() : log_(log::NewLogger(&out_, log::LevelDebug)) {
    settings_.grant = Grant::kClientCredentials;
    settings_.token_url = "https://login.example/token";
    settings_.scope = "https://outlook.office365.com/.default";
    settings_.client_id = "app-id";
    settings_.mailbox = "box@example.com";
    settings_.state_file = dir_ / "state.json";
    credentials_.client_secret = "the-client-secret";
  }

  TokenProvider& Provider() {
    // The clock reads now_ on every call, so a test moves time by changing now_ between Get()
    // calls.
    env_.clock = [this] { return now_; };
    // credentials_ is moved into the provider, so a test that builds several providers must set
    // the credentials again before each one.
    provider_ = std::make_unique<TokenProvider>(
        settings_, std::move(credentials_), env_, &endpoint_, log_.get());
    // A short lock wait keeps the lock test quick.
    provider_->SetLockWait(200ms);
    return *provider_;
  }

  // A token and whether it was cached; "ERROR: ..." on failure.
  std::pair<std::string, bool> Get() {
    std::string token;
    // Starts true so the result shows the flag Token() left, on success and on failure alike.
    bool cached = true;
    if (Error e = provider_->Token(&token, &cached)) {
      EXPECT_EQ(token, "");
      return {"ERROR: " + e.message(), cached};
    }
    return {token, cached};
  }

  State Saved() {
    State s;
    // A falsy Error means the read succeeded; this reads through the real disk even when env_.fs
    // is a fake.
    EXPECT_FALSE(ReadState(DiskFileSystem(), settings_.state_file, &s));
    return s;
  }

  testing::TempDir dir_;
  Env env_;
  StringWriter out_;
  std::unique_ptr<log::Logger> log_;
  Settings settings_;
  Credentials credentials_;
  FakeEndpoint endpoint_;
  // A fixed start time keeps expiry arithmetic exact in the assertions.
  std::time_t now_ = 1'800'000'000;
  std::unique_ptr<TokenProvider> provider_;
};

TEST_F(TokenProviderTest, CachedWhileMoreThanTenMinutesAreLeft) {
  Provider();
  endpoint_.Answer(200, R"({"access_token":"A1","expires_in":3600})");
  endpoint_.Answer(200, R"({"access_token":"A2","expires_in":"3600"})");
  EXPECT_EQ(Get(), std::make_pair(std::string("A1"), false));
  ASSERT_EQ(endpoint_.forms.size(), 1u);
  EXPECT_EQ(endpoint_.urls[0], "https://login.example/token");
  EXPECT_EQ(endpoint_.forms[0],
            (std::map<std::string, std::string>{
                {"grant_type", "client_credentials"},
                {"client_id", "app-id"},
                {"client_secret", "the-client-secret"},
                {"scope", "https://outlook.office365.com/.default"}}));
  // After 2999 s, 601 s of A1's 3600 remain, more than ten minutes, so A1 comes from the cache and
  // no request is made.
  now_ += 3600 - 601;
  EXPECT_EQ(Get(), std::make_pair(std::string("A1"), true));
  now_ += 1;  // exactly ten minutes left: fetched anew
  // The second answer's expires_in is the string "3600", accepted like a number.
  EXPECT_EQ(Get(), std::make_pair(std::string("A2"), false));
  EXPECT_EQ(endpoint_.forms.size(), 2u);
  EXPECT_EQ(Saved().access_token, "A2");
  // The saved expiry is absolute: the time of the fetch plus expires_in.
  EXPECT_EQ(Saved().expires_at, now_ + 3600);
}

TEST_F(TokenProviderTest, RotatedRefreshTokenIsKeptAndANewSeedWins) {
  settings_.grant = Grant::kRefreshToken;
  settings_.refresh_token_file = dir_ / "seed";
  // The seed ends in CRLF, yet the form must carry "R1", so line endings are stripped from it.
  dir_.Write("seed", "R1\r\n");
  Provider();
  endpoint_.Answer(
      200, R"({"access_token":"A1","expires_in":60,"refresh_token":"R2"})");
  endpoint_.Answer(
      200, R"({"access_token":"A2","expires_in":60,"refresh_token":"R3"})");
  endpoint_.Answer(200, R"({"access_token":"A3","expires_in":60})");
  EXPECT_EQ(Get().first, "A1");
  EXPECT_EQ(endpoint_.forms[0]["refresh_token"], "R1");
  EXPECT_EQ(endpoint_.forms[0]["grant_type"], "refresh_token");
  // The rotated token from the answer replaces the seed in the state file.
  EXPECT_EQ(Saved().refresh_token, "R2");
  // A minute's token is never reused: the next run refreshes with R2.
  EXPECT_EQ(Get().first, "A2");
  EXPECT_EQ(endpoint_.forms[1]["refresh_token"], "R2");
  // The operator authorised again: the new seed wins over R3.
  dir_.Write("seed", "R9");
  EXPECT_EQ(Get().first, "A3");
  EXPECT_EQ(endpoint_.forms[2]["refresh_token"], "R9");
  EXPECT_EQ(Saved().refresh_token, "R9");
  // Even at debug level neither the refresh token nor the access token may appear in the log.
  EXPECT_EQ(out_.data().find("R1"), std::string::npos);
  EXPECT_EQ(out_.data().find("A1"), std::string::npos);
}

TEST_F(TokenProviderTest, NoTokenWhenTheRotatedRefreshTokenCannotBeKept) {
  settings_.grant = Grant::kRefreshToken;
  settings_.refresh_token_file = dir_ / "seed";
  dir_.Write("seed", "R1");
  Provider();
  endpoint_.Answer(
      200, R"({"access_token":"A1","expires_in":3600,"refresh_token":"R2"})");
  // The state file cannot be replaced once the endpoint has answered.
  endpoint_.on_post = [this] {
    // Making a directory at the state file's path after the request is sent makes the later rename
    // over it fail, so the rotated R2 cannot be saved.
    std::filesystem::create_directories(settings_.state_file + "/x");
  };
  auto [error, cached] = Get();
  EXPECT_TRUE(error.starts_with(
      "ERROR: Could not keep the OAuth refresh token the endpoint rotated in "
      "state_file \"" +
      settings_.state_file + "\": rename "))
      << error;
}

TEST_F(TokenProviderTest, AFailedStateWriteKeepsTheCachedStateWhole) {
  settings_.grant = Grant::kRefreshToken;
  settings_.refresh_token_file = dir_ / "seed";
  dir_.Write("seed", "R1");
  testing::FailingWholeWrites fs;
  env_.fs = &fs;
  Provider();
  endpoint_.Answer(
      200, R"({"access_token":"A1","expires_in":60,"refresh_token":"R2"})");
  // The first run succeeds before any operation is set to fail, leaving A1 and R2 on disk as the
  // state a failing run must not damage.
  ASSERT_EQ(Get().first, "A1");
  for (const char* op : {"write", "rename", "lock"}) {
    SCOPED_TRACE(op);
    // Each pass makes one named operation of the fake file system fail and expects the cached
    // state to stay whole.
    fs.op = op;
    endpoint_.Answer(
        200, R"({"access_token":"A9","expires_in":60,"refresh_token":"R9"})");
    std::string error = Get().first;
    // The error names the file, the user and the fix.
    std::string file = op == std::string("lock")
                           ? settings_.state_file + ".lock"
                           : dir_ / ".state.json.";
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find("cannot write the OAuth state file \"state.json\" "
                         "in \"" +
                         dir_.path() +
                         "\": set smtp.oauth2.state_file to a file that "
                         "user may write, or give the service a "
                         "StateDirectory="),
              std::string::npos)
        << error;
    // A failing pass may leave its queued answer unused; clearing keeps it from leaking into the
    // next pass.
    endpoint_.answers.clear();
    State kept = Saved();
    EXPECT_EQ(kept.access_token, "A1");
    EXPECT_EQ(kept.refresh_token, "R2");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              3);  // seed, state.json and its lock: no new file left
  }
}

TEST_F(TokenProviderTest, WritingTheStateRemovesWhatKilledRunsLeft) {
  // A temporary state file as a killed run would leave it, still holding a refresh token.
  dir_.Write(".state.json.Xy12Zw", R"({"refresh_token":"R-lost"})");
  now_ = std::time(nullptr) + 60;  // the run began after the file was made
  Provider();
  endpoint_.Answer(200, R"({"access_token":"A1","expires_in":3600})");
  EXPECT_EQ(Get().first, "A1");
  // Writing the state removed the leftover file and logged that at debug level.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".state.json.Xy12Zw"));
  EXPECT_NE(out_.data().find(
                "[debug] main.oauth: Removed \".state.json.Xy12Zw\", which a "
                "run killed while it wrote the state file left behind\n"),
            std::string::npos)
      << out_.data();
}

TEST_F(TokenProviderTest, EndpointRefusalsSayTheFixAndNoSecret) {
  struct Case {
    const char* name;
    Grant grant;
    long status;
    std::string body, error;
  } cases[] = {
      {"refresh token expired", Grant::kRefreshToken, 400,
       R"({"error":"invalid_grant","error_description":"AADSTS700082: The refresh token 0.AAAA-refresh has expired due to inactivity."})",
       "HTTP 400, invalid_grant: AADSTS700082: The refresh token [secret] has "
       "expired due to inactivity.: the refresh token has expired or was "
       "revoked: authorise again"},
      {"wrong secret", Grant::kClientCredentials, 401,
       R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided: the-client-secret"})",
       "HTTP 401, invalid_client: AADSTS7000215: Invalid client secret "
       "provided: [secret]: the client secret is wrong or has expired"},
      {"rate limit", Grant::kClientCredentials, 429, "",
       "HTTP 429 (application/json): the token endpoint is limiting "
       "requests: try again later"},
      {"server fault", Grant::kClientCredentials, 503, "",
       "HTTP 503 (application/json): the token endpoint failed: try again "
       "later"},
  };
  // The seed is the same text as the token inside the first case's description, so its replacement
  // by [secret] is visible.
  dir_.Write("seed", "0.AAAA-refresh");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.grant = c.grant;
    settings_.refresh_token_file = dir_ / "seed";
    // Set again on every pass, since Provider() moves credentials_ away.
    credentials_.client_secret = "the-client-secret";
    // Each case gets a new provider with its own grant; the seed file is only read for the
    // refresh-token grant.
    Provider();
    endpoint_.Answer(c.status, c.body);
    EXPECT_EQ(Get().first,
              "ERROR: Could not get an OAuth access token from "
              "https://login.example/token: " +
                  c.error);
  }
}

TEST_F(TokenProviderTest, ShortSecretIsNotRedacted) {
  settings_.grant = Grant::kClientCredentials;
  // The secret "invalid" also occurs inside the error code invalid_client, and the expected text
  // keeps it there, so this short secret is not replaced.
  credentials_.client_secret = "invalid";
  Provider();
  endpoint_.Answer(
      401,
      R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided"})");
  EXPECT_EQ(Get().first,
            "ERROR: Could not get an OAuth access token from "
            "https://login.example/token: HTTP 401, invalid_client: "
            "AADSTS7000215: Invalid client secret provided: the client secret "
            "is wrong or has expired");
}

TEST_F(TokenProviderTest, CertificateSignsAClientAssertion) {
  credentials_.client_secret.clear();
  ASSERT_FALSE(ParsePrivateKey(testing::RsaKeyPem(), &credentials_.key));
  std::string cert = testing::SelfSignedPem(testing::RsaKeyPem());
  ASSERT_FALSE(CertificateThumbprint(cert, credentials_.key.get(),
                                     &credentials_.thumbprint));
  // Copied before Provider() moves credentials_ away.
  std::string thumbprint = credentials_.thumbprint;
  Provider();
  endpoint_.Answer(200, R"({"access_token":"A1","expires_in":3600})");
  EXPECT_EQ(Get().first, "A1");
  auto& form = endpoint_.forms[0];
  // With a key, the form carries a signed assertion instead of the secret.
  EXPECT_EQ(form.count("client_secret"), 0u);
  EXPECT_EQ(form["client_assertion_type"],
            "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
  std::string jwt = form["client_assertion"];
  auto header = nlohmann::json::parse(Part(jwt, 0));
  auto claims = nlohmann::json::parse(Part(jwt, 1));
  EXPECT_EQ(header["alg"], "RS256");
  EXPECT_EQ(header["x5t#S256"], thumbprint);
  EXPECT_EQ(claims["aud"], "https://login.example/token");
  EXPECT_EQ(claims["iss"], "app-id");
  EXPECT_EQ(claims["sub"], "app-id");
  EXPECT_EQ(claims["nbf"], now_);
  // The assertion is valid from now_ for 300 s.
  EXPECT_EQ(claims["exp"], now_ + 300);
  EXPECT_EQ(claims["jti"].get<std::string>().size(), 32u);
  size_t dot = jwt.rfind('.');
  std::string sig = jwt.substr(dot + 1);
  // Turns the base64url signature into standard base64 with padding, the form EVP_DecodeBlock
  // reads.
  for (char& c : sig) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (sig.size() % 4 != 0) sig += '=';
  std::string raw(sig.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&raw[0]),
                          reinterpret_cast<const unsigned char*>(sig.data()),
                          static_cast<int>(sig.size()));
  // A 256-byte signature is 342 base64url characters, padded to 344; EVP_DecodeBlock counts
  // padding and yields 258 bytes, so the tail is cut to 256.
  raw.resize(256);  // a 2048-bit signature
  ASSERT_GE(n, 256);
  // The signature must verify over the header and claims, the text before the last dot.
  EXPECT_TRUE(
      testing::VerifyRs256(testing::RsaKeyPem(), jwt.substr(0, dot), raw));
}

TEST_F(TokenProviderTest, ServiceAccountAssertion) {
  settings_.grant = Grant::kServiceAccount;
  settings_.scope = "https://mail.google.com/";
  credentials_.client_secret.clear();
  credentials_.service_account_email = "robot@project.iam.gserviceaccount.com";
  credentials_.service_account_key_id = "kid1";
  ASSERT_FALSE(ParsePrivateKey(testing::RsaKeyPem(), &credentials_.key));
  Provider();
  endpoint_.Answer(
      200, R"({"access_token":"A1","expires_in":3599,"token_type":"Bearer"})");
  EXPECT_EQ(Get().first, "A1");
  auto& form = endpoint_.forms[0];
  // Only grant_type and assertion are sent: no client id or secret.
  EXPECT_EQ(form.size(), 2u);
  EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:jwt-bearer");
  auto header = nlohmann::json::parse(Part(form["assertion"], 0));
  auto claims = nlohmann::json::parse(Part(form["assertion"], 1));
  EXPECT_EQ(header["kid"], "kid1");
  EXPECT_EQ(claims["iss"], "robot@project.iam.gserviceaccount.com");
  // The subject is the mailbox, not the service account.
  EXPECT_EQ(claims["sub"], "box@example.com");
  EXPECT_EQ(claims["scope"], "https://mail.google.com/");
  EXPECT_EQ(claims["aud"], "https://login.example/token");
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
}

TEST_F(TokenProviderTest, RefusedTokenIsForgotten) {
  Provider();
  endpoint_.Answer(200, R"({"access_token":"A1","expires_in":3600})");
  endpoint_.Answer(200, R"({"access_token":"A2","expires_in":3600})");
  EXPECT_EQ(Get().first, "A1");
  // A refused token that is not the cached one leaves the cache alone.
  provider_->Refused("some other token");
  EXPECT_EQ(Get(), std::make_pair(std::string("A1"), true));
  provider_->Refused("A1");
  EXPECT_EQ(Get(), std::make_pair(std::string("A2"), false));
}

TEST_F(TokenProviderTest, OtherSettingsDoNotShareTheCache) {
  Provider();
  endpoint_.Answer(200, R"({"access_token":"A1","expires_in":3600})");
  EXPECT_EQ(Get().first, "A1");
  // Only the client id changes, and the state file stays the same, yet the new provider does not
  // reuse A1.
  settings_.client_id = "another-app";
  Provider();
  endpoint_.Answer(200, R"({"access_token":"B1","expires_in":3600})");
  EXPECT_EQ(Get(), std::make_pair(std::string("B1"), false));
}

TEST_F(TokenProviderTest, WaitsForAnotherRunThenGivesUp) {
  Provider();
  UniqueFd held;
  // This test holds the lock itself, so Token() waits its lock wait out and fails.
  ASSERT_FALSE(LockState(env_, settings_.state_file, 0ms, &held));
  EXPECT_EQ(Get().first,
            "ERROR: Could not get an OAuth access token: lock " +
                settings_.state_file +
                ".lock: another run has held it for longer than 1 s");
  // No request is made while the lock is held.
  EXPECT_TRUE(endpoint_.forms.empty());
}

TEST_F(TokenProviderTest, TokenFile) {
  settings_.grant = Grant::kTokenFile;
  settings_.token_file = dir_ / "token";
  Provider();
  struct {
    std::string content, result;
  } cases[] = {
      {"T0k3n.-_~+/=\n", "T0k3n.-_~+/="},
      {"T\r\n", "T"},
      {"",
       "ERROR: Could not read the OAuth access token: "
       "smtp.oauth2.token_file \"" +
           settings_.token_file + "\": the file is empty"},
      {"two\nlines\n",
       "ERROR: Could not read the OAuth access token: smtp.oauth2.token_file "
       "\"" +
           settings_.token_file +
           "\": it holds characters a bearer token cannot (only letters, "
           "digits, -._~+/ and a trailing =)"},
      // Refused here, not only after connecting and EHLO.
      {"ab:cd\n",
       "ERROR: Could not read the OAuth access token: smtp.oauth2.token_file "
       "\"" +
           settings_.token_file +
           "\": it holds characters a bearer token cannot (only letters, "
           "digits, -._~+/ and a trailing =)"},
  };
  for (const auto& c : cases) {
    dir_.Write("token", c.content);
    // The file is read again on every call and its token is never reported as cached.
    EXPECT_EQ(Get(), std::make_pair(c.result, false));
  }
  EXPECT_TRUE(endpoint_.forms.empty());
}

}  // namespace
}  // namespace parcelo::oauth

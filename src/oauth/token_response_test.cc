/*
 * Table-driven tests of ParseTokenAnswer. Answer() builds a response with a status, body and
 * content type. Accepted feeds 200 bodies and checks the token, lifetime and rotated refresh token
 * each yields. Refused checks the exact error text, the OAuth error code, and that the answer
 * stays empty.
 */
#include "oauth/token_response.h"

#include <gtest/gtest.h>

namespace parcelo::oauth {
namespace {

// The content type defaults to application/json; the refusal cases pass others to see how the
// error names them.
HttpResponse Answer(long status, std::string body,
                    std::string type = "application/json") {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

TEST(ParseTokenAnswerTest, Accepted) {
  struct Case {
    const char* name;
    std::string body;
    int64_t expires_in;
    std::string refresh_token;
  } cases[] = {
      {"number",
       R"({"access_token":"t","token_type":"Bearer","expires_in":3599})", 3599,
       ""},
      {"digit string", R"({"access_token":"t","expires_in":"3600"})", 3600, ""},
      {"no lifetime", R"({"access_token":"t"})", 0, ""},
      {"rotated refresh token",
       R"({"access_token":"t","token_type":"bearer","expires_in":1,"refresh_token":"r2"})",
       1, "r2"},
      {"absurd lifetime capped", R"({"access_token":"t","expires_in":1e300})",
       kMaxExpiresIn, ""},
      {"long digit string capped",
       R"({"access_token":"t","expires_in":"99999999999999999999"})",
       kMaxExpiresIn, ""},
  };
  // "absurd lifetime capped" takes the float path and "long digit string capped" the string path;
  // both end at kMaxExpiresIn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenAnswer a;
    std::string code;
    ASSERT_FALSE(ParseTokenAnswer(Answer(200, c.body), &a, &code));
    EXPECT_EQ(a.access_token, "t");
    EXPECT_EQ(a.expires_in, c.expires_in);
    EXPECT_EQ(a.refresh_token, c.refresh_token);
  }
}

TEST(ParseTokenAnswerTest, Refused) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string error, code;
  } cases[] = {
      {"microsoft",
       Answer(
           400,
           R"({"error":"invalid_grant","error_description":"AADSTS70043: The refresh token has expired.\r\nTrace ID: 1\r\nCorrelation ID: 2","error_codes":[70043]})"),
       "HTTP 400, invalid_grant: AADSTS70043: The refresh token has expired. "
       "Trace ID: 1 Correlation ID: 2",
       "invalid_grant"},
      {"google",
       Answer(
           401,
           R"({"error":"unauthorized_client","error_description":"Client is unauthorized to retrieve access tokens using this method."})"),
       "HTTP 401, unauthorized_client: Client is unauthorized to retrieve "
       "access tokens using this method.",
       "unauthorized_client"},
      {"error without description",
       Answer(400, R"({"error":"invalid_client"})"), "HTTP 400, invalid_client",
       "invalid_client"},
      {"rate limit", Answer(429, "slow down", "text/plain"),
       "HTTP 429 (text/plain)", ""},
      {"server fault", Answer(500, "<html>", ""), "HTTP 500 (no content type)",
       ""},
      {"redirect",
       [] {
         HttpResponse r = Answer(302, "", "text/html");
         r.location = "https://elsewhere.example/token";
         return r;
       }(),
       "HTTP 302, a redirect to \"https://elsewhere.example/token\" that is "
       "not followed; set token_url to the token endpoint itself",
       ""},
      {"not JSON", Answer(200, "<html>hello</html>", "text/html"),
       "HTTP 200, but the answer is not JSON (text/html)", ""},
      {"a JSON array", Answer(200, "[1]"),
       "HTTP 200, but the answer is not JSON (application/json)", ""},
      {"no token", Answer(200, R"({"token_type":"Bearer"})"),
       "HTTP 200, but the answer holds no access_token", ""},
      {"token that would break the sign-in",
       Answer(200, "{\"access_token\":\"a\\r\\nQUIT\"}"),
       "HTTP 200, but the access_token holds characters a bearer token "
       "cannot (only letters, digits, -._~+/ and a trailing =)",
       ""},
      {"token the sign-in would refuse",
       Answer(200, R"({"access_token":"ab:cd"})"),
       "HTTP 200, but the access_token holds characters a bearer token "
       "cannot (only letters, digits, -._~+/ and a trailing =)",
       ""},
      {"not a bearer token",
       Answer(200, R"({"access_token":"t","token_type":"mac"})"),
       "HTTP 200, but the token_type is not Bearer", ""},
      {"negative lifetime",
       Answer(200, R"({"access_token":"t","expires_in":-5})"),
       "HTTP 200, but expires_in is not a number of seconds", ""},
      {"lifetime with letters",
       Answer(200, R"({"access_token":"t","expires_in":"36x"})"),
       "HTTP 200, but expires_in is not a number of seconds", ""},
      {"error in a 200", Answer(200, R"({"error":"invalid_request"})"),
       "HTTP 200, invalid_request", "invalid_request"},
  };
  // In the first case the CRLFs in the description become single spaces, so the text fits on one
  // line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenAnswer a;
    std::string code;
    EXPECT_EQ(ParseTokenAnswer(c.response, &a, &code).message(), c.error);
    // The code is set only when the body named an OAuth error; status-only and malformed answers
    // leave it empty.
    EXPECT_EQ(code, c.code);
    // Even on failure the answer is reset, never partly filled.
    EXPECT_EQ(a.access_token, "");
  }
}

}  // namespace
}  // namespace parcelo::oauth

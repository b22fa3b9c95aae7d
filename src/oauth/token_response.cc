/*
 * Turns a token endpoint's HTTP response into a TokenAnswer or an error text. ParseTokenAnswer
 * checks in order: redirect, non-200 status, a 200 body that is not a JSON object, an error field
 * in a 200, then the access_token, token_type and expires_in. Any text the server sent passes
 * through OneLine before it enters an error, so messages stay on one line and bounded in size.
 * ReadExpiresIn accepts numbers and digit strings and caps them at kMaxExpiresIn.
 */
#include "oauth/token_response.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/bearer_token.h"
#include "base/quote.h"

namespace parcelo::oauth {
namespace {

// The most bytes of server text copied into an error.
constexpr size_t kMaxDescription = 1000;

// A server's text on one line: control bytes become spaces, runs of
// spaces one, and a long text is cut.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are kept, so UTF-8 text passes through.
    char put = (c < 0x20 || c == 0x7f) ? ' ' : ch;
    // Drops leading spaces and collapses runs: "a\r\n b" becomes "a b".
    if (put == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(put);
    if (out.size() >= kMaxDescription) {
      out += "…";
      break;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// expires_in: a number, or (as some endpoints send it) a string of digits.
bool ReadExpiresIn(const nlohmann::json& v, int64_t* out) {
  // Lifetimes above the cap become the cap instead of failing.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    *out = n > static_cast<uint64_t>(kMaxExpiresIn) ? kMaxExpiresIn
                                                    : static_cast<int64_t>(n);
    return true;
  }
  // The JSON library counts unsigned values as integers too; since those returned above, only
  // negative ones reach here.
  if (v.is_number_integer()) return false;  // negative
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Written as !(d >= 0) so NaN is refused as well as negative values.
    if (!(d >= 0)) return false;
    *out = d > static_cast<double>(kMaxExpiresIn) ? kMaxExpiresIn
                                                  : static_cast<int64_t>(d);
    return true;
  }
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 20) return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Stops growing once the cap is passed, so no sum overflows: "99999999999999999999" stops
    // after eight digits at 99999999 and is cut to kMaxExpiresIn.
    if (n < kMaxExpiresIn) n = n * 10 + (c - '0');
  }
  *out = n > kMaxExpiresIn ? kMaxExpiresIn : n;
  return true;
}

std::string Field(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  // A missing or non-string field reads as "", so callers treat both like an empty value.
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string Kind(const HttpResponse& r) {
  return r.content_type.empty() ? "no content type" : OneLine(r.content_type);
}

}  // namespace

Error ParseTokenAnswer(const HttpResponse& r, TokenAnswer* answer,
                       std::string* error_code) {
  // Both outputs are reset first, so any failure leaves an empty answer and, except where set
  // below, an empty code.
  error_code->clear();
  *answer = TokenAnswer();
  if (r.status >= 300 && r.status < 400) {
    return Error(fmt::format(
        "HTTP {}, a redirect{} that is not followed; set token_url to the "
        "token endpoint itself",
        r.status,
        r.location.empty() ? "" : " to " + Quote(OneLine(r.location))));
  }
  // Parsing without exceptions: bad JSON yields a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(r.body, nullptr, false);
  bool is_object = !doc.is_discarded() && doc.is_object();
  if (r.status != 200) {
    // Without an OAuth error field the status and content type are all that is reported.
    if (!is_object || Field(doc, "error").empty()) {
      return Error(fmt::format("HTTP {} ({})", r.status, Kind(r)));
    }
    *error_code = OneLine(Field(doc, "error"));
    std::string description = OneLine(Field(doc, "error_description"));
    return Error(fmt::format("HTTP {}, {}{}{}", r.status, *error_code,
                             description.empty() ? "" : ": ", description));
  }
  if (!is_object) {
    return Error(
        fmt::format("HTTP 200, but the answer is not JSON ({})", Kind(r)));
  }
  if (std::string error = Field(doc, "error"); !error.empty()) {
    *error_code = OneLine(error);
    return Error(fmt::format("HTTP 200, {}", *error_code));
  }
  std::string token = Field(doc, "access_token");
  if (token.empty()) {
    return Error("HTTP 200, but the answer holds no access_token");
  }
  if (!IsBearerToken(token)) {
    return Error(
        fmt::format("HTTP 200, but the access_token holds characters a "
                    "bearer token cannot (only {})",
                    kBearerTokenCharacters));
  }
  // token_type is optional, but when present it must be "bearer" in any letter case.
  if (auto it = doc.find("token_type"); it != doc.end()) {
    if (!it->is_string() || AsciiLower(it->get<std::string>()) != "bearer") {
      return Error("HTTP 200, but the token_type is not Bearer");
    }
  }
  int64_t expires_in = 0;
  // A null expires_in counts as absent and leaves the lifetime at 0.
  if (auto it = doc.find("expires_in"); it != doc.end() && !it->is_null()) {
    if (!ReadExpiresIn(*it, &expires_in)) {
      return Error("HTTP 200, but expires_in is not a number of seconds");
    }
  }
  answer->access_token = std::move(token);
  answer->expires_in = expires_in;
  answer->refresh_token = Field(doc, "refresh_token");
  return {};
}

}  // namespace parcelo::oauth

// A token endpoint's answer with any status and any bytes: an error or a
// token fit for a SASL bearer response, never a crash, a hang or a leak.

#include <string_view>

#include "base/bearer_token.h"
#include "fuzz/fuzz_util.h"
#include "oauth/token_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  parcelo::oauth::HttpResponse response;
  // The first byte picks the status from the ones that matter.
  static const long kStatus[] = {200, 400, 401, 302, 429, 500, 201, 0};
  response.status = kStatus[data[0] % 8];
  response.content_type = "application/json";
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  parcelo::oauth::TokenAnswer answer;
  std::string code;
  parcelo::Error e = parcelo::oauth::ParseTokenAnswer(response, &answer, &code);
  if (e) {
    parcelo::fuzz::Check(answer.access_token.empty(),
                         "a token handed out with an error");
    parcelo::fuzz::Check(e.message().find('\n') == std::string::npos &&
                             e.message().find('\r') == std::string::npos,
                         "an error of more than one line");
  } else {
    parcelo::fuzz::Check(response.status == 200, "a token from a refusal");
    parcelo::fuzz::Check(parcelo::IsBearerToken(answer.access_token),
                         "a token that cannot go into a bearer response");
    parcelo::fuzz::Check(answer.expires_in >= 0 &&
                             answer.expires_in <= parcelo::oauth::kMaxExpiresIn,
                         "a lifetime out of range");
  }
  return 0;
}

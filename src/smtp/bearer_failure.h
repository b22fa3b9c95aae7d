#ifndef PARCELO_SMTP_BEARER_FAILURE_H_
#define PARCELO_SMTP_BEARER_FAILURE_H_

#include <string>
#include <string_view>

namespace parcelo::smtp {

// The fields of an OAuth 2.0 failure report (RFC 7628 section 3.2.2; the
// same JSON in XOAUTH2) that tell an operator why a token was refused, as
// `status "invalid_token", scope "..."`; empty when there are none. Any
// bytes at all may come in: a report that is not a JSON object, or fields
// that are not strings, are passed over.
std::string DescribeBearerFailure(std::string_view report);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BEARER_FAILURE_H_

#ifndef PARCELO_OAUTH_FORM_H_
#define PARCELO_OAUTH_FORM_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcelo::oauth {

// An application/x-www-form-urlencoded body: name=value pairs joined by
// '&', every byte but the unreserved ones percent-encoded.
std::string EncodeForm(
    const std::vector<std::pair<std::string_view, std::string_view>>& fields);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_FORM_H_

#ifndef PARCELO_OAUTH_HTTP_CLIENT_H_
#define PARCELO_OAUTH_HTTP_CLIENT_H_

#include <string>

#include "base/error.h"

namespace parcelo::oauth {

// What a token endpoint answered.
struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string location;  // where a redirect points; never followed
  std::string body;
};

// Posts a form to a token endpoint; tests replace it with a fake.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any HTTP answer is a response; none (a broken connection, a time-out,
  // an answer too large) is an error.
  virtual Error PostForm(const std::string& url, const std::string& form,
                         HttpResponse* response) = 0;
};

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_HTTP_CLIENT_H_

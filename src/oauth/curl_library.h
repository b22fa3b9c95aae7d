#ifndef PARCELO_OAUTH_CURL_LIBRARY_H_
#define PARCELO_OAUTH_CURL_LIBRARY_H_

#include <curl/curl.h>

#include <string>

#include "base/error.h"

namespace parcelo::oauth {

// The soname of Debian's libcurl4 (the OpenSSL build).
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The few functions of libcurl the token module calls. libcurl is opened
// only when a run needs a token endpoint: a run without OAuth maps neither
// it nor the libraries it pulls in.
struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

// The process's libcurl, opened and looked up at the first call and kept;
// later calls answer the same (or the same error) at once. The error names
// the Debian package to install.
Error Curl(const CurlLibrary** curl);

// Opens `soname` and looks up every function; what Curl() does once.
Error LoadCurl(const std::string& soname, CurlLibrary* curl);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_CURL_LIBRARY_H_

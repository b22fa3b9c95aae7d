/*
 * Loads libcurl at run time. LoadCurl opens a shared object and fills a CurlLibrary with each
 * function it looks up, and Curl does this once per process, keeping either the table or the error
 * for every later call.
 */
#include "oauth/curl_library.h"

#include <mutex>

#include "base/shared_library.h"

namespace parcelo::oauth {

Error LoadCurl(const std::string& soname, CurlLibrary* curl) {
  SharedLibrary lib;
  Error e = SharedLibrary::Open(soname, &lib);
  // Once an error is set, the remaining lookups are skipped, so `e` keeps the first failure.
  auto find = [&](const char* name, auto** function) {
    if (!e) e = lib.Find(name, function);
  };
  find("curl_global_init", &curl->global_init);
  find("curl_easy_init", &curl->easy_init);
  find("curl_easy_setopt", &curl->easy_setopt);
  find("curl_easy_perform", &curl->easy_perform);
  find("curl_easy_getinfo", &curl->easy_getinfo);
  find("curl_easy_cleanup", &curl->easy_cleanup);
  find("curl_easy_strerror", &curl->easy_strerror);
  find("curl_slist_append", &curl->slist_append);
  find("curl_slist_free_all", &curl->slist_free_all);
  find("curl_url", &curl->url);
  find("curl_url_set", &curl->url_set);
  find("curl_url_get", &curl->url_get);
  find("curl_url_cleanup", &curl->url_cleanup);
  find("curl_free", &curl->free);
  if (e) {
    *curl = CurlLibrary();
    return Error(fmt::format(
        "OAuth needs libcurl, which cannot be loaded ({}); install the "
        "package libcurl4",
        e.message()));
  }
  return {};
}

Error Curl(const CurlLibrary** curl) {
  static std::once_flag once;
  static CurlLibrary library;
  static Error error;
  // Concurrent first callers wait for this one load; a failure is kept and returned on every later
  // call.
  std::call_once(once, [] { error = LoadCurl(kCurlSoname, &library); });
  if (error) return error;
  *curl = &library;
  return {};
}

}  // namespace parcelo::oauth

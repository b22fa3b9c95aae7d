#include "oauth/curl_http_client.h"

#include <openssl/ssl.h>

#include <mutex>

#include "net/tls_error.h"
#include "oauth/curl_library.h"

namespace parcelo::oauth {
namespace {

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* c) const { curl->easy_cleanup(c); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

struct Sink {
  std::string* body;
  size_t max;
  bool too_large = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  if (bytes > sink->max - sink->body->size()) {
    sink->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, bytes);
  return bytes;
}

// The trust store the SMTP side uses; libcurl's own default is dropped.
CURLcode UseDefaultVerifyPaths(CURL*, void* ssl_ctx, void*) {
  if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Stops the transfer once the operator asked the run to stop.
int CheckInterrupts(void* interrupts, curl_off_t, curl_off_t, curl_off_t,
                    curl_off_t) {
  return static_cast<Interrupts*>(interrupts)->Check() ? 1 : 0;
}

Error InitOnce(const CurlLibrary** curl) {
  if (Error e = Curl(curl)) return e;
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [curl] {
    net::InitOpenSsl();
    init = (*curl)->global_init(CURL_GLOBAL_DEFAULT);
  });
  if (init != CURLE_OK) {
    return Error(fmt::format("libcurl: {}", (*curl)->easy_strerror(init)));
  }
  return {};
}

using Headers = std::unique_ptr<curl_slist, ListDeleter>;

Error FormHeaders(const CurlLibrary& curl, Headers* headers) {
  for (const char* h : {"Content-Type: application/x-www-form-urlencoded",
                        "Accept: application/json", "Expect:"}) {
    curl_slist* l = curl.slist_append(headers->get(), h);
    if (l == nullptr) return Error("libcurl: out of memory");
    headers->release();
    headers->reset(l);
  }
  return {};
}

// Every TLS setting of the token endpoint's connection: the certificate
// and its name verified against the trust store the SMTP side uses.
CURLcode SetTlsOptions(const CurlLibrary& curl, CURL* c,
                       const HttpOptions& options) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl.easy_setopt(c, option, value);
  };
  set(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A configured CA file replaces the system's store.
  const bool own_ca = !options.ca_file.empty();
  set(CURLOPT_CAINFO,
      own_ca ? options.ca_file.c_str() : static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, own_ca ? nullptr : &UseDefaultVerifyPaths);
  return rc;
}

// One request to one address: TLS verified with the system's trust store,
// no redirect followed, no proxy but the configured one, bounded in time,
// cut short by the operator's signals.
CURLcode SetOptions(const CurlLibrary& curl, CURL* c,
                    const HttpOptions& options, const std::string& url,
                    const std::string& form, curl_slist* headers, Sink* sink,
                    char* errbuf) {
  long timeout_ms = static_cast<long>(options.timeout.count());
  CURLcode rc = SetTlsOptions(curl, c, options);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl.easy_setopt(c, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https,http");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // The proxy comes from the configuration only: an empty one switches
  // off the *_proxy variables, and an empty no-proxy list NO_PROXY.
  set(CURLOPT_PROXY, options.proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  set(CURLOPT_POSTFIELDS, form.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_USERAGENT, "parcelo");
  set(CURLOPT_WRITEFUNCTION, WriteBody);
  set(CURLOPT_WRITEDATA, sink);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, CheckInterrupts);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(options.interrupts));
  return rc;
}

// The status, the content type and a redirect's target of a finished
// request.
void ReadResponseHead(const CurlLibrary& curl, CURL* c,
                      HttpResponse* response) {
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response->status);
  char* text = nullptr;
  if (curl.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK &&
      text != nullptr) {
    response->content_type = text;
  }
  text = nullptr;
  if (curl.easy_getinfo(c, CURLINFO_REDIRECT_URL, &text) == CURLE_OK &&
      text != nullptr) {
    response->location = text;
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpOptions& options) : options_(options) {}

  Error PostForm(const std::string& url, const std::string& form,
                 HttpResponse* response) override {
    const CurlLibrary* lib = nullptr;
    if (Error e = InitOnce(&lib)) return e;
    std::unique_ptr<CURL, EasyDeleter> curl(lib->easy_init(), {lib});
    if (!curl) return Error("libcurl: out of memory");
    Headers headers(nullptr, {lib});
    if (Error e = FormHeaders(*lib, &headers)) return e;
    *response = HttpResponse();
    Sink sink{&response->body, options_.max_body};
    char errbuf[CURL_ERROR_SIZE] = "";
    CURLcode rc = SetOptions(*lib, curl.get(), options_, url, form,
                             headers.get(), &sink, errbuf);
    if (rc != CURLE_OK) {
      return Error(fmt::format("libcurl: {}", lib->easy_strerror(rc)));
    }
    rc = lib->easy_perform(curl.get());
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      if (Error e = options_.interrupts->Check()) return e;
    }
    if (sink.too_large) {
      response->body.clear();
      return Error(
          fmt::format("the answer is larger than {} bytes", options_.max_body));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Error(fmt::format("no complete answer within {} ms",
                               options_.timeout.count()));
    }
    if (rc != CURLE_OK) {
      return Error(errbuf[0] != '\0' ? errbuf : lib->easy_strerror(rc));
    }
    ReadResponseHead(*lib, curl.get(), response);
    return {};
  }

 private:
  HttpOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient(const HttpOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace parcelo::oauth

/*
 * Exercises the libcurl HTTP client against OneShotServer, a loopback server on its own thread
 * that takes one connection, reads a whole request and sends a canned answer built by Http. The
 * tests check the posted form and headers, that a redirect comes back as a response, the size and
 * time bounds, that an Interrupts raised from another thread ends a stalled request, that the
 * environment's proxy variables give way to the configured proxy, and the message for a library
 * that cannot be loaded.
 */
#include "oauth/curl_http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "oauth/curl_library.h"
#include "tests/support/scoped_env.h"

namespace parcelo::oauth {
namespace {

using namespace std::chrono_literals;

// One connection on loopback: reads the request up to its body's end,
// then sends `answer` (nothing at all when empty) and waits for the close.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the kernel choose a free one; getsockname then reads it back into
    // port_.
    bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_.get(), 1);
    socklen_t len = sizeof a;
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, so listener_ and port_ are set before Serve uses them.
    thread_ = std::thread([this] { Serve(); });
  }
  // A client that never came must not hold the test: the listener is shut
  // down, which ends a waiting accept.
  ~OneShotServer() {
    shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/token";
  }
  const std::string& request() const { return request_; }

 private:
  void Serve() {
    UniqueFd conn(accept(listener_.get(), nullptr, nullptr));
    // accept fails once the destructor has shut the listener down, so a client that never came
    // ends the thread here.
    if (conn.get() < 0) return;
    char buf[4096];
    for (;;) {
      // Reads until the headers have ended and the body is as long as Content-Length says, or zero
      // when it is absent. For example, headers ending at offset 96 with "Content-Length: 7" need
      // 96 + 4 + 7 = 107 bytes.
      size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = request_.find("Content-Length: ");
        size_t want =
            at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
        if (request_.size() >= end + 4 + want) break;
      }
      ssize_t n = read(conn.get(), buf, sizeof buf);
      // If the client closes or a read fails before the request is complete, nothing is sent.
      if (n <= 0) return;
      request_.append(buf, static_cast<size_t>(n));
    }
    if (!answer_.empty()) {
      if (write(conn.get(), answer_.data(), answer_.size()) < 0) return;
    }
    // Reading until the client closes keeps the server from hanging up first; with an empty answer
    // this is where the server waits while the client stalls.
    while (read(conn.get(), buf, sizeof buf) > 0) {
    }
  }

  std::string answer_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Content-Length and "Connection: close" tell the client where the body ends.
std::string Http(const std::string& status, const std::string& headers,
                 const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CurlHttpClientTest, PostsTheFormAndReadsTheAnswer) {
  OneShotServer server(Http("200 OK", "Content-Type: application/json\r\n",
                            R"({"access_token":"t"})"));
  // A proxy from the environment is never used: this one does not exist.
  testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  testing::ScopedEnv proxy_upper("HTTP_PROXY", "http://127.0.0.1:9");
  HttpResponse r;
  // Default options: a 60-second timeout, a 65536-byte max_body and the process's interrupts.
  Error e = NewCurlHttpClient({})->PostForm(server.url(), "a=b&c=d", &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"access_token":"t"})");
  EXPECT_TRUE(server.request().starts_with("POST /token HTTP/1.1\r\n"));
  EXPECT_NE(server.request().find(
                "Content-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_TRUE(server.request().ends_with("\r\n\r\na=b&c=d"));
}

TEST(CurlHttpClientTest, RedirectIsAnswerNotFollowed) {
  OneShotServer server(
      Http("302 Found", "Location: http://127.0.0.1:9/elsewhere\r\n", ""));
  HttpResponse r;
  ASSERT_FALSE(NewCurlHttpClient({})->PostForm(server.url(), "a=b", &r));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "http://127.0.0.1:9/elsewhere");
}

TEST(CurlHttpClientTest, BoundedInSizeAndTime) {
  {
    // 70000 bytes exceed the default 65536-byte max_body, so WriteBody refuses the data and
    // PostForm clears what was kept.
    OneShotServer server(Http("200 OK", "", std::string(70000, 'x')));
    HttpResponse r;
    EXPECT_EQ(NewCurlHttpClient({})->PostForm(server.url(), "a", &r).message(),
              "the answer is larger than 65536 bytes");
    EXPECT_EQ(r.body, "");
  }
  {
    OneShotServer server("");  // never answers
    HttpOptions options;
    // A short timeout; the server never answers, so the request must end with the time-out
    // message.
    options.timeout = 300ms;
    HttpResponse r;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        NewCurlHttpClient(options)->PostForm(server.url(), "a", &r).message(),
        "no complete answer within 300 ms");
    // A generous bound that still catches a client that waits out the default minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// Raised from another thread while the request waits.
class RaisedLater : public Interrupts {
 public:
  // pending_ is atomic because Raise runs on another thread while Check runs inside the transfer.
  void Raise() { pending_ = SIGTERM; }
  int Pending() override { return pending_; }
  void Defer() override {}
  Error Check() override {
    if (pending_ == 0) return {};
    return Error("interrupted by SIGTERM", ErrorCode::kInterrupted);
  }

 private:
  std::atomic<int> pending_ = 0;
};

TEST(CurlHttpClientTest, AnInterruptEndsAStalledRequest) {
  OneShotServer server("");  // takes the request, never answers
  RaisedLater interrupts;
  HttpOptions options;
  options.interrupts = &interrupts;
  // Raises the signal after 200 ms, while PostForm is already waiting on the silent server.
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    interrupts.Raise();
  });
  HttpResponse r;
  auto start = std::chrono::steady_clock::now();
  Error e = NewCurlHttpClient(options)->PostForm(server.url(), "a", &r);
  auto took = std::chrono::steady_clock::now() - start;
  later.join();
  EXPECT_TRUE(e.Is(ErrorCode::kInterrupted)) << e.message();
  EXPECT_EQ(e.message(), "interrupted by SIGTERM");
  // libcurl looks about once a second while nothing moves; far from the
  // minute the request may take.
  EXPECT_LT(took, 10s);
}

TEST(CurlLibraryTest, AMissingLibraryNamesThePackage) {
  CurlLibrary curl;
  // A name that cannot be opened; the error must quote the loader's reason, and the table must be
  // reset to nulls.
  Error e = LoadCurl("libcurl-missing.so.4", &curl);
  EXPECT_EQ(e.message(),
            "OAuth needs libcurl, which cannot be loaded "
            "(libcurl-missing.so.4: cannot open shared object file: No such "
            "file or directory); install the package libcurl4");
  EXPECT_EQ(curl.easy_init, nullptr);
  // The failed load leaves the process's shared library alone: Curl still opens the real one.
  const CurlLibrary* loaded = nullptr;
  ASSERT_FALSE(Curl(&loaded));
  EXPECT_NE(loaded->easy_perform, nullptr);
}

TEST(CurlHttpClientTest, ProxyFromTheSettingsOnly) {
  // The configured proxy gets the request, with the endpoint's full URL.
  OneShotServer proxy(Http("200 OK", "", "{}"));
  HttpOptions options;
  options.proxy = proxy.url().substr(0, proxy.url().rfind('/'));
  // A no_proxy of "*" would bypass every proxy if honoured; the client sets an empty no-proxy
  // list, so it is ignored.
  testing::ScopedEnv no_proxy("no_proxy", "*");
  HttpResponse r;
  Error e =
      NewCurlHttpClient(options)->PostForm("http://127.0.0.2:9/token", "a", &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(
      proxy.request().starts_with("POST http://127.0.0.2:9/token HTTP/1.1"));
}

}  // namespace
}  // namespace parcelo::oauth

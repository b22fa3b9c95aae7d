#ifndef PARCELO_TESTS_FAKES_SCRIPTED_CONNECTION_H_
#define PARCELO_TESTS_FAKES_SCRIPTED_CONNECTION_H_

#include <deque>
#include <string>
#include <vector>

#include "net/connection.h"

namespace parcelo::testing {

// An SMTP server written down as data: the greeting is there to read at
// once, and each line the client sends (outside the data phase) makes the
// next reply readable. A reply's lines are separated by "\n" and each goes
// out with CR LF. "<eof>" as a reply closes the stream; "<silent>" never
// answers (reads time out).
//
// Records what the client sent: one entry per line, "<starttls>" where the
// handshake was made, and "<data>" for the whole data phase, whose bytes
// are kept in `data()`. `flights()` tells which lines went together: one
// entry per write that held a command or the end of the data ("."), its
// lines joined by " + ".
class ScriptedConnection : public net::Connection {
 public:
  ScriptedConnection(std::string greeting, std::vector<std::string> replies)
      : replies_(replies.begin(), replies.end()) {
    Queue(greeting);
  }

  Error Read(char* buf, size_t cap, size_t* n) override {
    *n = 0;
    if (closed_) {
      return Error("read: use of closed network connection",
                   ErrorCode::kClosed);
    }
    if (silent_) return Error("read: i/o timeout after 1s");
    if (pending_.empty()) return Error("EOF", ErrorCode::kEndOfStream);
    *n = std::min(cap, pending_.size());
    pending_.copy(buf, *n);
    pending_.erase(0, *n);
    return {};
  }

  Error Write(std::string_view bytes) override {
    if (closed_) {
      return Error("write: use of closed network connection",
                   ErrorCode::kClosed);
    }
    ++writes_;
    partial_.append(bytes);
    std::string flight;
    auto fly = [&flight](const std::string& line) {
      flight += (flight.empty() ? "" : " + ") + line;
    };
    size_t end;
    while ((end = partial_.find("\r\n")) != std::string::npos) {
      std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 2);
      if (in_data_) {
        if (line == ".") {
          fly(line);
          in_data_ = false;
          data_ended_ = true;
          Answer();
        } else {
          data_ += line + "\r\n";
        }
        continue;
      }
      fly(line);
      sent_.push_back(line);
      Answer();
    }
    if (!flight.empty()) flights_.push_back(flight);
    return {};
  }

  Error StartTls(const net::TlsClientConfig&) override {
    if (closed_) return Error("tls: use of closed network connection");
    sent_.push_back("<starttls>");
    if (!tls_error_.empty()) return Error(tls_error_);
    tls_description_ = after_starttls_;
    return {};
  }

  void SetReadTimeout(std::chrono::milliseconds timeout) override {
    read_timeouts_.push_back(timeout);
  }
  bool HasInput() override { return !closed_ && !pending_.empty(); }
  void Shutdown() override {
    if (!closed_) shutdowns_++;
    closed_ = true;
  }
  void Close() override { closed_ = true; }
  std::string TlsDescription() const override { return tls_description_; }

  // What TlsDescription tells once TLS is on (from the start when
  // `implicit`).
  void DescribeTls(std::string description, bool implicit) {
    tls_description_ = implicit ? description : "";
    after_starttls_ = std::move(description);
  }

  void FailTlsWith(std::string error) { tls_error_ = std::move(error); }

  const std::vector<std::string>& sent() const { return sent_; }
  const std::vector<std::string>& flights() const { return flights_; }
  const std::string& data() const { return data_; }
  bool closed() const { return closed_; }
  // Whether the client ended the data phase with ".".
  bool data_ended() const { return data_ended_; }
  // Orderly ends (after QUIT's 221, or at the session's end).
  int shutdowns() const { return shutdowns_; }
  int writes() const { return writes_; }
  const std::vector<std::chrono::milliseconds>& read_timeouts() const {
    return read_timeouts_;
  }

 private:
  void Answer() {
    if (replies_.empty()) return;
    std::string reply = replies_.front();
    replies_.pop_front();
    if (reply.rfind("354", 0) == 0) {
      in_data_ = true;
      sent_.push_back("<data>");
    }
    Queue(reply);
  }

  void Queue(const std::string& reply) {
    if (reply == "<eof>") return;
    if (reply == "<silent>") {
      silent_ = true;
      return;
    }
    size_t start = 0;
    for (;;) {
      size_t nl = reply.find('\n', start);
      pending_ += reply.substr(start, nl - start) + "\r\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  std::deque<std::string> replies_;
  std::string pending_;
  std::string partial_;
  std::vector<std::string> sent_;
  std::vector<std::string> flights_;
  std::string data_;
  bool in_data_ = false;
  bool data_ended_ = false;
  bool closed_ = false;
  bool silent_ = false;
  int shutdowns_ = 0;
  int writes_ = 0;
  std::string tls_error_;
  std::string tls_description_, after_starttls_;
  std::vector<std::chrono::milliseconds> read_timeouts_;
};

// Lends a connection that the test keeps, so that what was recorded can be
// read after the session has dropped its end.
class BorrowedConnection : public net::Connection {
 public:
  explicit BorrowedConnection(net::Connection* target) : target_(target) {}
  Error Read(char* buf, size_t cap, size_t* n) override {
    return target_->Read(buf, cap, n);
  }
  Error Write(std::string_view data) override { return target_->Write(data); }
  Error StartTls(const net::TlsClientConfig& config) override {
    return target_->StartTls(config);
  }
  void SetReadTimeout(std::chrono::milliseconds timeout) override {
    target_->SetReadTimeout(timeout);
  }
  bool HasInput() override { return target_->HasInput(); }
  void Shutdown() override { target_->Shutdown(); }
  void Close() override { target_->Close(); }
  std::string TlsDescription() const override {
    return target_->TlsDescription();
  }

 private:
  net::Connection* target_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_SCRIPTED_CONNECTION_H_

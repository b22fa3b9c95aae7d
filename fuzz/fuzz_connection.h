#ifndef PARCELO_FUZZ_FUZZ_CONNECTION_H_
#define PARCELO_FUZZ_FUZZ_CONNECTION_H_

#include <algorithm>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace parcelo::fuzz {

// A server that says `script`, whatever it is told, handed out in reads of
// up to `piece` bytes; it takes every write and keeps it, in `*record` when
// given (so that it outlives the connection).
class FuzzConnection : public net::Connection {
 public:
  FuzzConnection(std::string script, size_t piece,
                 std::string* record = nullptr)
      : script_(std::move(script)),
        piece_(piece == 0 ? 1 : piece),
        record_(record != nullptr ? record : &written_) {}

  Error Read(char* buf, size_t cap, size_t* n) override {
    *n = 0;
    if (closed_) return Error("read: closed", ErrorCode::kClosed);
    if (pos_ >= script_.size()) return Error("EOF", ErrorCode::kEndOfStream);
    *n = std::min({cap, piece_, script_.size() - pos_});
    script_.copy(buf, *n, pos_);
    pos_ += *n;
    return {};
  }
  Error Write(std::string_view data) override {
    if (closed_) return Error("write: closed", ErrorCode::kClosed);
    record_->append(data);
    return {};
  }
  Error StartTls(const net::TlsClientConfig&) override { return {}; }
  void SetReadTimeout(std::chrono::milliseconds) override {}
  bool HasInput() override { return !closed_ && pos_ < script_.size(); }
  void Shutdown() override { closed_ = true; }
  void Close() override { closed_ = true; }

  const std::string& written() const { return *record_; }

 private:
  std::string script_;
  size_t piece_;
  size_t pos_ = 0;
  std::string written_;
  std::string* record_;
  bool closed_ = false;
};

}  // namespace parcelo::fuzz

#endif  // PARCELO_FUZZ_FUZZ_CONNECTION_H_

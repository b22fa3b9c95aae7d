#ifndef PARCELO_TESTS_FAKES_STRING_WRITER_H_
#define PARCELO_TESTS_FAKES_STRING_WRITER_H_

#include <string>
#include <string_view>

#include "base/writer.h"

namespace parcelo {

// Collects everything written, for tests; can be told to fail.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    ++writes_;
    if (!fail_.empty()) return Error(fail_);
    data_.append(data);
    return {};
  }

  // From now on every write fails with `message` and takes nothing.
  void FailWith(std::string message) { fail_ = std::move(message); }
  void Recover() { fail_.clear(); }

  const std::string& data() const { return data_; }
  int writes() const { return writes_; }

 private:
  std::string data_;
  std::string fail_;
  int writes_ = 0;
};

}  // namespace parcelo

#endif  // PARCELO_TESTS_FAKES_STRING_WRITER_H_

#ifndef PARCELO_BASE_WRITER_H_
#define PARCELO_BASE_WRITER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace parcelo {

// A sink of bytes. A write either takes every byte offered or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view data) = 0;
  // Writes text that its maker knows to be whole lines ended by CR LF, with
  // no other CR or LF and no line that begins with "."; a writer that
  // would otherwise inspect every byte may take it as it is.
  virtual Error WriteLines(std::string_view lines) { return Write(lines); }
  // Writes one whole log line. `priority` is its syslog priority (3 error,
  // 4 warning, 6 info, 7 debug); `for_people` marks a line that a person
  // reads (the run's closing line), which an unattended output leaves out.
  virtual Error WriteLogLine(std::string_view line, int priority,
                             bool for_people) {
    (void)priority;
    (void)for_people;
    return Write(line);
  }
};

// Writes to a file descriptor it does not own, retrying partial writes and
// interrupted calls until every byte is taken.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Throws everything away, counting the bytes.
class DiscardWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    bytes_ += data.size();
    return {};
  }
  unsigned long long bytes() const { return bytes_; }

 private:
  unsigned long long bytes_ = 0;
};

}  // namespace parcelo

#endif  // PARCELO_BASE_WRITER_H_

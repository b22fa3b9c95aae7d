#ifndef PARCELO_APP_LOG_FILE_WRITER_H_
#define PARCELO_APP_LOG_FILE_WRITER_H_

#include <string>

#include "base/error.h"
#include "base/writer.h"

namespace parcelo::app {

// Writes to the log file. The first failed write is told on standard error,
// once: the log itself can no longer say it.
class LogFileWriter : public Writer {
 public:
  LogFileWriter(int fd, std::string path, Writer* stderr_writer)
      : file_(fd), path_(std::move(path)), stderr_(stderr_writer) {}

  Error Write(std::string_view data) override;

 private:
  FdWriter file_;
  std::string path_;
  Writer* stderr_;
  bool reported_ = false;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_LOG_FILE_WRITER_H_

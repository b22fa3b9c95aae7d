/*
 * Passes each write to the log file and returns its error every time. Only the first failure is
 * reported on standard error, and a failure of that report is dropped.
 */
#include "app/log_file_writer.h"

#include "base/quote.h"

namespace parcelo::app {

Error LogFileWriter::Write(std::string_view data) {
  Error e = file_.Write(data);
  if (e && !reported_) {
    reported_ = true;
    stderr_
        ->Write(fmt::format("parcelo: cannot write to log file {}: {}\n",
                            Quote(path_), e))
        .Ignore();
  }
  return e;
}

}  // namespace parcelo::app

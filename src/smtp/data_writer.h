#ifndef PARCELO_SMTP_DATA_WRITER_H_
#define PARCELO_SMTP_DATA_WRITER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace parcelo::smtp {

class Session;

// The data phase: dot-stuffs what it is given, sends every line break (CR,
// LF or CR LF) as CR LF, so that no bare CR or LF reaches the wire, and
// sends it in large pieces. Closing ends the data and reads the verdict.
class DataWriter : public Writer {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  // The largest write the message code makes (an encoded piece of a file):
  // room for it beside a nearly full buffer spares a reallocation.
  static constexpr size_t kLargestUsualWrite = 64 * 1024;

  explicit DataWriter(Session* session) : session_(session) {
    buffer_.reserve(kBufferSize + kLargestUsualWrite);
  }

  Error Write(std::string_view data) override;
  Error WriteLines(std::string_view lines) override;
  // Ends the last line, sends "." (with QUIT when the server pipelines and
  // this is the `last` message of the session), and reads the reply, which
  // must be 250. A reply that arrived before the "." fails the data
  // instead: only the answer to the whole message is the server's verdict.
  Error Close(bool last = true);

  // The write failure that every later write repeats, or none.
  const Error& error() const { return error_; }

 private:
  Error Flush();

  Session* session_;
  std::string buffer_;
  bool line_start_ = true;
  bool skip_lf_ = false;  // a CR just ended a line; an LF after it is its pair
  bool wrote_ = false;
  Error error_;  // sticky: once the connection failed, every write fails
  bool closed_ = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_DATA_WRITER_H_

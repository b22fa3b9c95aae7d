#ifndef PARCELO_SMTP_DATA_WRITER_H_
#define PARCELO_SMTP_DATA_WRITER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"
#include "smtp/attachment_piece.h"

namespace parcelo::smtp {

// Where the data writer's text goes: the session that opened the data
// phase.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  // Sends a piece of the message text; a failure breaks the session.
  virtual Error SendData(std::string_view text) = 0;
  // Sends the rest with the end of the data (and QUIT with it when this
  // is the `last` message and the server pipelines) and reads the verdict.
  virtual Error EndData(std::string rest, bool last) = 0;
};

// The data phase: dot-stuffs what it is given, sends every line break (CR,
// LF or CR LF) as CR LF, so that no bare CR or LF reaches the wire, and
// sends it in large pieces. Closing ends the data and reads the verdict.
class DataWriter : public Writer {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;

  // Room for the message's largest write beside a nearly full buffer
  // spares a reallocation.
  explicit DataWriter(DataChannel* channel) : channel_(channel) {
    buffer_.reserve(kBufferSize + kLargestAttachmentWrite);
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

  DataChannel* channel_;
  std::string buffer_;
  bool line_start_ = true;
  bool skip_lf_ = false;  // a CR just ended a line; an LF after it is its pair
  bool wrote_ = false;
  Error error_;  // sticky: once the connection failed, every write fails
  bool closed_ = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_DATA_WRITER_H_

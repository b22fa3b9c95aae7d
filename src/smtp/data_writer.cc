#include "smtp/data_writer.h"

#include <cstring>

#include "smtp/session.h"

namespace parcelo::smtp {

// ---- The data phase
// ----------------------------------------------------------

Error DataWriter::Write(std::string_view data) {
  if (error_) return error_;
  if (closed_) return Error("smtp: write after the data phase was closed");
  if (!data.empty()) wrote_ = true;
  size_t i = 0;
  while (i < data.size()) {
    if (line_start_ && data[i] == '.') buffer_ += '.';
    line_start_ = false;
    // Copy up to the next LF in one piece: nothing in between needs care.
    const void* lf = std::memchr(data.data() + i, '\n', data.size() - i);
    size_t end =
        lf ? static_cast<size_t>(static_cast<const char*>(lf) - data.data())
           : data.size();
    if (end > i) {
      buffer_.append(data.data() + i, end - i);
      after_cr_ = data[end - 1] == '\r';
    }
    if (lf) {
      if (!after_cr_) buffer_ += '\r';
      buffer_ += '\n';
      after_cr_ = false;
      line_start_ = true;
      end += 1;
    }
    i = end;
    if (buffer_.size() >= kBufferSize) {
      if (Error e = Flush()) return e;
    }
  }
  return {};
}

Error DataWriter::Flush() {
  if (error_) return error_;
  if (buffer_.empty()) return {};
  error_ = session_->conn_->Write(buffer_);
  buffer_.clear();
  return error_;
}

Error DataWriter::Close() {
  if (closed_) return Error("smtp: data phase already closed");
  closed_ = true;
  if (after_cr_) {
    buffer_ += '\n';
  } else if (!line_start_ || !wrote_) {
    buffer_ += "\r\n";  // the data does not end with a line break
  }
  buffer_ += ".\r\n";
  if (Error e = Flush()) return e;
  int code;
  std::string text;
  return session_->ReadReplyWithin(session_->options_.data_end_timeout, 250,
                                   &code, &text);
}

}  // namespace parcelo::smtp

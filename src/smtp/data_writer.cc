#include "smtp/data_writer.h"

#include <cstring>
#include <utility>

namespace parcelo::smtp {
namespace {

// The first CR or LF in data[from, end), or end.
size_t FindLineBreak(std::string_view data, size_t from) {
  const char* begin = data.data() + from;
  size_t size = data.size() - from;
  const void* lf = std::memchr(begin, '\n', size);
  size_t limit =
      lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : size;
  const void* cr = std::memchr(begin, '\r', limit);
  if (cr) limit = static_cast<size_t>(static_cast<const char*>(cr) - begin);
  return from + limit;
}

}  // namespace

Error DataWriter::Write(std::string_view data) {
  if (error_) return error_;
  if (closed_) return Error("smtp: write after the data phase was closed");
  if (!data.empty()) wrote_ = true;
  size_t i = 0;
  while (i < data.size()) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (data[i] == '\n') {
        ++i;
        continue;
      }
    }
    if (line_start_ && data[i] == '.') buffer_ += '.';
    line_start_ = false;
    // Copy up to the next line break in one piece: nothing in between needs
    // care.
    size_t end = FindLineBreak(data, i);
    buffer_.append(data.data() + i, end - i);
    i = end;
    if (end < data.size()) {
      buffer_ += "\r\n";
      line_start_ = true;
      i = end + 1;
      if (data[end] == '\r') {
        if (i == data.size()) {
          skip_lf_ = true;  // the LF may come with the next write
        } else if (data[i] == '\n') {
          ++i;
        }
      }
    }
    if (buffer_.size() >= kBufferSize) {
      if (Error e = Flush()) return e;
    }
  }
  return {};
}

Error DataWriter::WriteLines(std::string_view lines) {
  // Only where the stream is at the start of a line does the maker's
  // promise cover it; elsewhere the bytes take the careful way.
  if (!line_start_ || skip_lf_ || lines.empty()) return Write(lines);
  if (error_) return error_;
  if (closed_) return Error("smtp: write after the data phase was closed");
  wrote_ = true;
  buffer_.append(lines);
  if (buffer_.size() >= kBufferSize) return Flush();
  return {};
}

Error DataWriter::Flush() {
  if (error_) return error_;
  if (buffer_.empty()) return {};
  if (Error e = channel_->SendData(buffer_)) error_ = e;
  buffer_.clear();
  return error_;
}

Error DataWriter::Close(bool last) {
  if (closed_) return Error("smtp: data phase already closed");
  closed_ = true;
  if (error_) return error_;
  if (!line_start_ || !wrote_) {
    buffer_ += "\r\n";  // the data does not end with a line break
  }
  buffer_ += ".\r\n";
  return channel_->EndData(std::exchange(buffer_, {}), last);
}

}  // namespace parcelo::smtp

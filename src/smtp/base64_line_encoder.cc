/*
 * Encodes a byte stream as base64 lines ending in CR LF, holding the input of an unfinished line
 * between Write calls; Close writes that remainder, padded.
 */
#include "smtp/base64_line_encoder.h"

#include <cstring>

#include "smtp/base64.h"

namespace parcelo::smtp {

Error Base64LineEncoder::Write(std::string_view data) {
  if (data.empty()) return {};  // its data() may be null: no memcpy from it
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = data.size();
  // Too little to finish a line: all of it is held and nothing is written.
  if (pending_size_ + size < kLineInput) {
    std::memcpy(pending_ + pending_size_, in, size);
    pending_size_ += size;
    return {};
  }
  // The lines this call finishes, counting the held bytes. With 50 held and 70 new, that makes 120
  // bytes: two lines, with 6 bytes held afterwards.
  size_t lines = (pending_size_ + size) / kLineInput;
  buffer_.resize(lines * kLineOutput);
  char* o = buffer_.data();
  if (pending_size_ > 0) {
    size_t take = kLineInput - pending_size_;
    std::memcpy(pending_ + pending_size_, in, take);
    in += take;
    size -= take;
    o += Base64EncodeGroups(pending_, kLineInput, o);
    *o++ = '\r';
    *o++ = '\n';
    pending_size_ = 0;
  }
  while (size >= kLineInput) {
    o += Base64EncodeGroups(in, kLineInput, o);
    *o++ = '\r';
    *o++ = '\n';
    in += kLineInput;
    size -= kLineInput;
  }
  std::memcpy(pending_, in, size);
  pending_size_ = size;
  return out_->WriteLines(std::string_view(
      buffer_.data(), static_cast<size_t>(o - buffer_.data())));
}

Error Base64LineEncoder::Close() {
  if (pending_size_ == 0) return {};
  // Base64Encode pads the last group, so 10 held bytes give 16 characters.
  std::string line = Base64Encode(
      std::string_view(reinterpret_cast<const char*>(pending_), pending_size_));
  line += "\r\n";
  pending_size_ = 0;
  return out_->WriteLines(line);
}

}  // namespace parcelo::smtp

#include "smtp/base64.h"

#include <array>
#include <cstdint>

namespace parcelo::smtp {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> kDecode = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

}  // namespace

size_t Base64EncodeGroups(const unsigned char* in, size_t size, char* out) {
  char* o = out;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

std::string Base64Encode(std::string_view data) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t whole = data.size() / 3 * 3;
  std::string out((data.size() + 2) / 3 * 4, '\0');
  size_t pos = Base64EncodeGroups(in, whole, out.data());
  size_t rest = data.size() - whole;
  if (rest > 0) {
    uint32_t v = uint32_t{in[whole]} << 16;
    if (rest == 2) v |= uint32_t{in[whole + 1]} << 8;
    out[pos] = kAlphabet[v >> 18];
    out[pos + 1] = kAlphabet[(v >> 12) & 63];
    out[pos + 2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[pos + 3] = '=';
  }
  return out;
}

Error Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  int padding = 0;
  size_t symbols = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    auto illegal = [&] {
      return Error(fmt::format("illegal base64 data at input byte {}", i));
    };
    if (c == '=') {
      // Padding only completes a group of two or three symbols.
      if (symbols % 4 < 2) return illegal();
      ++padding;
      ++symbols;
      continue;
    }
    int v = kDecode[c];
    if (v < 0 || padding > 0) return illegal();
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (symbols % 4 != 0) {
    return Error(
        fmt::format("illegal base64 data at input byte {}", text.size()));
  }
  return {};
}

}  // namespace parcelo::smtp

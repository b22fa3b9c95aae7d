#include "smtp/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Two output characters for every 12 bits: half the table look-ups of one
// character per 6 bits.
constexpr int kPairCount = 64 * 64;
constexpr std::array<uint16_t, kPairCount> kPairs = [] {
  std::array<uint16_t, kPairCount> t{};
  for (int i = 0; i < kPairCount; ++i) {
    // Stored so that the first character lands at the lower address.
    t[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                 static_cast<unsigned char>(kAlphabet[i & 63])
                                     << 8);
  }
  return t;
}();

size_t EncodeScalar(const unsigned char* in, size_t size, char* out) {
  char* o = out;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    uint16_t hi = kPairs[v >> 12], lo = kPairs[v & 0xFFF];
    std::memcpy(o, &hi, 2);
    std::memcpy(o + 2, &lo, 2);
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

#if defined(__x86_64__)
// 24 bytes to 32 characters at a time (the method of W. Mula and D.
// Lemire, "Faster Base64 Encoding and Decoding using AVX2 Instructions").
// Each block reads 28 bytes, so blocks stop 4 bytes short of the end.
__attribute__((target("avx2"))) size_t EncodeAvx2(const unsigned char* in,
                                                  size_t size, char* out) {
  const __m256i shuffle =
      _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                       1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(
      65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
      65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  size_t i = 0;
  char* o = out;
  for (; i + 28 <= size; i += 24, o += 32) {
    __m256i v = _mm256_set_m128i(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    v = _mm256_shuffle_epi8(v, shuffle);
    // The four 6-bit fields of each group, one to a byte.
    __m256i a =
        _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                           _mm256_set1_epi32(0x04000040));
    __m256i b =
        _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                           _mm256_set1_epi32(0x01000010));
    __m256i fields = _mm256_or_si256(a, b);
    // Each field's range picks the offset that turns it into its character.
    __m256i range = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
    range =
        _mm256_sub_epi8(range, _mm256_cmpgt_epi8(fields, _mm256_set1_epi8(25)));
    __m256i chars =
        _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return static_cast<size_t>(o - out) + EncodeScalar(in + i, size - i, o);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

size_t Base64EncodeGroups(const unsigned char* in, size_t size, char* out) {
#if defined(__x86_64__)
  if (kHasAvx2) return EncodeAvx2(in, size, out);
#endif
  return EncodeScalar(in, size, out);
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

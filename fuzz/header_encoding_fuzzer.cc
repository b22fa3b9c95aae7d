// Encoded words and RFC 2231 parameters of any bytes: every line within 78
// columns, every word within 75, no UTF-8 character split, and the pieces
// read back to the input.

#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_util.h"
#include "smtp/base64.h"
#include "smtp/header_encoding.h"

using namespace parcelo;

namespace {

// Splits at each CR LF and always pushes the text after the last break, so a text with k breaks
// gives k+1 lines; a text with no break gives itself as the one line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// True when `bytes` starts in the middle of a valid UTF-8 character of
// `whole` that began before `offset`.
bool StartsInsideCharacter(const std::string& whole, size_t offset) {
  // Steps back one to three bytes from offset and decodes a character there. If the length
  // DecodeRune reports is more than the step back, that character runs past offset. For example, a
  // three-byte character at 0 with offset 2 gives n = 3 > back = 2 on the second step.
  for (size_t back = 1; back <= 3 && back <= offset; ++back) {
    char32_t rune = 0;
    size_t n = DecodeRune(std::string_view(whole).substr(offset - back), &rune);
    if (n > back) return true;
  }
  return false;
}

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  fuzz::Check(c >= 'A' && c <= 'F', "escape with a digit that is not hex");
  return c - 'A' + 10;
}

void CheckEncodedWords(const std::string& input) {
  // "Subject: " is nine characters, so the first line's word starts at 9; each folded line starts
  // with one space, so its word starts at 1.
  std::string text = "Subject: " + smtp::EncodedWords(input, 69, 77);
  std::string decoded;
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    fuzz::Check(line.size() <= 78, "header line longer than 78");
    std::string word = line.substr(i == 0 ? 9 : 1);
    fuzz::Check(i == 0 || line[0] == ' ', "folded line without a space");
    fuzz::Check(word.size() <= 75, "encoded word longer than 75");
    // "=?utf-8?B?" is ten characters and "?=" is two, so substr(10, size - 12) is just the base64
    // payload.
    fuzz::Check(word.starts_with("=?utf-8?B?") && word.ends_with("?="),
                "not an encoded word");
    std::string bytes;
    fuzz::Check(!smtp::Base64Decode(word.substr(10, word.size() - 12), &bytes),
                "word is not base64");
    // decoded.size() is taken before this word's bytes are appended, so it is the input offset
    // where the word begins; at offset 0 the check never fails.
    fuzz::Check(!StartsInsideCharacter(input, decoded.size()),
                "character split between words");
    decoded += bytes;
  }
  fuzz::Check(decoded == input, "words do not read back");
}

void CheckParameter(const std::string& input) {
  std::string text = "Content-Disposition: attachment" +
                     smtp::ExtendedParameter("filename", input, 31);
  std::string decoded;
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    fuzz::Check(lines[i].size() <= 78, "parameter line longer than 78");
  }
  size_t at = 0;
  while ((at = text.find("filename*", at)) != std::string::npos) {
    size_t value = text.find('=', at) + 1;
    // The "utf-8''" charset prefix is seven characters and is skipped only when present, so
    // sections without it are read from the '=' onward.
    if (text.compare(value, 7, "utf-8''") == 0) value += 7;
    fuzz::Check(!StartsInsideCharacter(input, decoded.size()),
                "character split between sections");
    size_t end = value;
    while (end < text.size() && text[end] != ';' && text[end] != '\r') {
      if (text[end] == '%') {
        // end + 2 < size makes sure both hex digits after '%' are in the text before they are
        // read.
        fuzz::Check(end + 2 < text.size(), "cut escape");
        decoded += static_cast<char>(HexDigit(text[end + 1]) * 16 +
                                     HexDigit(text[end + 2]));
        end += 3;
      } else {
        decoded += text[end++];
      }
    }
    at = end;
  }
  fuzz::Check(decoded == input, "parameter does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  CheckEncodedWords(input);
  CheckParameter(input);
  return 0;
}

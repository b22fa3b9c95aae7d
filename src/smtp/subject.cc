#include "smtp/subject.h"

#include <fmt/format.h>

#include <string_view>

#include "smtp/header_encoding.h"

namespace parcelo::smtp {
namespace {

constexpr std::string_view kName = "Subject: ";
// The longest line RFC 5322 allows, CR LF not counted.
constexpr size_t kMaxLine = 998;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// What a reader would take for an encoded word and decode.
bool LooksEncoded(std::string_view s) {
  size_t open = s.find("=?");
  return open != std::string_view::npos &&
         s.find("?=", open + 2) != std::string_view::npos;
}

// `line` folded before white space so that no line passes the limit; false
// when a run without white space is too long for one line.
bool Fold(std::string_view line, std::string* out) {
  out->clear();
  // The space after the field's name is no place to fold: the first line
  // carries some of the subject.
  size_t first = kName.size();
  while (line.size() > kMaxLine) {
    // The last white space at which the part before it fits.
    size_t cut = line.find_last_of(" \t", kMaxLine);
    if (cut == std::string_view::npos || cut <= first) return false;
    first = 0;
    *out += line.substr(0, cut);
    *out += "\r\n";
    line.remove_prefix(cut);
  }
  *out += line;
  return true;
}

std::string Encoded(const std::string& subject) {
  return fmt::format("{}{}\r\n", kName,
                     EncodedWords(subject, kHeaderLineLength - kName.size(),
                                  kHeaderLineLength - 1));
}

}  // namespace

std::string SubjectLine(const std::string& subject) {
  if (HasNonAscii(subject) || LooksEncoded(subject)) return Encoded(subject);
  if (!subject.empty() &&
      (IsSpace(subject.front()) || IsSpace(subject.back()))) {
    return Encoded(subject);
  }
  std::string line = fmt::format("{}{}", kName, subject);
  if (line.size() <= kMaxLine) return line + "\r\n";
  std::string folded;
  if (!Fold(line, &folded)) return Encoded(subject);
  return folded + "\r\n";
}

}  // namespace parcelo::smtp

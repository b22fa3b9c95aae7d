/*
 * Maps file-name extensions to media types. The constructor enters a built-in list first and then
 * each mime.types-style file in turn through Set, so a later entry for an extension replaces an
 * earlier one. Set stores every distinct type string once in types_ and points two maps at its
 * index: one keyed by the extension as written, one keyed by its ToLower form. Lookup tries the
 * exact map, then the lower-case one. LoadFile keeps only lines whose first field NormalizeType
 * accepts, and ToLower lowers non-ASCII text through a UTF-8 C locale.
 */
#include "smtp/media_types.h"

#include <limits.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cctype>
#include <vector>

#include "base/ascii.h"
#include "base/read_file.h"

namespace parcelo::smtp {
namespace {

bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Control bytes, space, DEL and every byte from 0x80 up are never token characters; the string
  // below also excludes the separators.
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) ==
         std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A type line's media type, such as "text/plain" or
// "text/plain;charset=us-ascii", made ready for the table; false when it is
// not a valid media type.
bool NormalizeType(std::string_view type, std::string* out) {
  // base stops at the first ';'. params keeps that ';' and everything after it, without checking
  // it: "text/csv;charset=latin1" gives "text/csv" and ";charset=latin1".
  std::string_view base = type.substr(0, type.find(';'));
  std::string_view params =
      base.size() < type.size() ? type.substr(base.size()) : "";
  size_t slash = base.find('/');
  // Exactly one '/' can pass, since a second one is not a token character and fails the subtype
  // check; an empty type or subtype fails too.
  if (slash == std::string_view::npos || !IsToken(base.substr(0, slash)) ||
      !IsToken(base.substr(slash + 1))) {
    return false;
  }
  std::string lower_base = AsciiLower(base);
  // Only text types with no charset are rewritten, lower-cased, with a UTF-8 charset: "Text/Plain"
  // becomes "text/plain; charset=utf-8". Every other valid type keeps its original case and
  // parameters.
  if (lower_base.rfind("text/", 0) == 0 &&
      AsciiLower(params).find("charset=") == std::string::npos) {
    *out = lower_base + std::string(params) + "; charset=utf-8";
    return true;
  }
  *out = std::string(type);
  return true;
}

}  // namespace

std::string ToLower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII takes the fast path, with no locale switch.
  if (ascii) return AsciiLower(s);

  // Created once for the process and never freed; when the C.UTF-8 locale is missing, non-ASCII
  // bytes stay as they are.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return AsciiLower(s);
  // mbrtowc, towlower and wcrtomb follow the calling thread's locale, so it is switched for the
  // loop and restored afterwards.
  locale_t old = uselocale(utf8);
  std::string out;
  mbstate_t in_state{}, out_state{};
  size_t i = 0;
  while (i < s.size()) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, s.data() + i, s.size() - i, &in_state);
    // Invalid or truncated sequences are copied one byte at a time, with the decoder state reset.
    // So is a NUL byte: mbrtowc returns 0 for it, and the loop would otherwise never advance.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) ||
        n == 0) {
      out += s[i++];  // not valid UTF-8: the byte as it is
      in_state = mbstate_t{};
      continue;
    }
    char buf[MB_LEN_MAX];
    size_t m = wcrtomb(buf, static_cast<wchar_t>(towlower(wc)), &out_state);
    // A lower-case character that cannot be encoded keeps the original bytes.
    if (m == static_cast<size_t>(-1)) {
      out.append(s.substr(i, n));
    } else {
      out.append(buf, m);
    }
    i += n;
  }
  uselocale(old);
  return out;
}

MediaTypes::MediaTypes(FileSystem& fs,
                       std::initializer_list<const char*> files) {
  static const std::pair<const char*, const char*> kBuiltIn[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpg", "image/jpeg"},
      {".js", "application/javascript"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [ext, type] : kBuiltIn) Set(ext, type);
  for (const char* f : files) LoadFile(fs, f);
}

void MediaTypes::Set(const std::string& extension, std::string_view type) {
  // Interns the type: a type seen before reuses its index, and a new one gets the index
  // types_.size() had before it was appended.
  auto [it, added] = type_index_.try_emplace(
      std::string(type), static_cast<uint32_t>(types_.size()));
  if (added) types_.emplace_back(type);
  // Plain assignment, so a repeated extension takes the latest type in both maps. Extensions that
  // differ only in case share one lower_ key, and the last Set wins there.
  exact_[extension] = it->second;
  lower_[ToLower(extension)] = it->second;
}

void MediaTypes::LoadFile(FileSystem& fs, const char* path) {
  UniqueFd fd;
  std::string text;
  // Open and ReadAll return an error on failure; such a file is skipped without any report.
  if (fs.Open(path, &fd) || ReadAll(fs, fd.get(), path, &text)) return;
  std::string_view rest = text;
  std::vector<std::string_view> f;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' consumes the rest of the text.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    f.clear();
    for (size_t i = 0; i < line.size();) {
      // Fields are separated by white space, as a stream reads words.
      while (i < line.size() &&
             std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
      size_t start = i;
      while (i < line.size() &&
             !std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
      if (i > start) f.push_back(line.substr(start, i - start));
    }
    // Skips a type with no extensions, a comment line and a blank line. Fields are never empty, so
    // [0] is in range.
    if (f.size() < 2 || f[0][0] == '#') continue;
    std::string type;
    if (!NormalizeType(f[0], &type)) continue;
    for (size_t i = 1; i < f.size(); ++i) {
      // A field starting with '#' ends the line's extensions: "foo bar # baz" enters only foo and
      // bar.
      if (f[i][0] == '#') break;
      Set("." + std::string(f[i]), type);
    }
  }
}

// Keys include the leading dot, so "pdf" finds nothing.
std::string MediaTypes::Lookup(std::string_view extension) const {
  if (auto it = exact_.find(std::string(extension)); it != exact_.end()) {
    return types_[it->second];
  }
  if (auto it = lower_.find(ToLower(extension)); it != lower_.end()) {
    return types_[it->second];
  }
  return "";
}

const MediaTypes& MediaTypes::System() {
  // Built on the first call and never destroyed, so the returned reference stays valid for the
  // rest of the process.
  static const MediaTypes* const table = new MediaTypes(
      DiskFileSystem(),
      {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types"});
  return *table;
}

}  // namespace parcelo::smtp

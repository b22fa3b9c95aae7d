/*
 * Lexical path helpers that never touch the file system. CleanPath pushes each slash-separated
 * element onto a stack of parts. JoinPath joins two parts with a slash and passes the result to
 * CleanPath. FolderOf, BaseName and SplitExtension cut a string at its last slash or dot.
 * CheckPath turns away a NUL byte before a path can reach a system call.
 */
#include "base/paths.h"

#include <vector>

#include "base/quote.h"

namespace parcelo {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it unless there is none or that element is itself "..".
      // So "a/../.." keeps one "..", and "/.." gives "/", since nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // When every element is removed, as in "a/..", out is empty and "." is returned; a rooted path
  // always keeps at least "/".
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty parts give "" rather than the "." that CleanPath would return, so no element is
  // invented.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined.append(b);
  return CleanPath(joined);
}

Error CheckPath(const char* op, const std::string& path) {
  if (path.find('\0') == std::string::npos) return {};
  return Error(fmt::format("{} {}: invalid argument", op, Quote(path)));
}

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the text before the slash is empty, so the root is returned as "/".
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

void SplitExtension(std::string_view name, std::string* stem,
                    std::string* extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    *stem = std::string(name);
    extension->clear();
    return;
  }
  *stem = std::string(name.substr(0, dot));
  *extension = std::string(name.substr(dot));
}

}  // namespace parcelo

#ifndef PARCELO_BASE_PATHS_H_
#define PARCELO_BASE_PATHS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace parcelo {

// Slash-separated path operations, purely lexical.

// Shortest equivalent path: one slash between elements, no "." elements, no
// "name/..", no trailing slash; "." for an empty result.
std::string CleanPath(std::string_view path);

// `a` and `b` joined by a slash and cleaned; an empty part is left out, and
// two empty parts give an empty path.
std::string JoinPath(std::string_view a, std::string_view b);

// The error of `op` ("open", "rename", ...) for a path that holds a NUL
// byte, which a system call would cut short; none for any other path.
Error CheckPath(const char* op, const std::string& path);

// Everything of `path` before its last slash: the folder an entry lives in;
// "." without a slash, "/" for an entry of the root.
std::string FolderOf(std::string_view path);

// The last element of `path`: all of it after its last slash.
std::string BaseName(std::string_view path);

// Splits a file name at its last dot: "a.tar.gz" -> "a.tar" + ".gz",
// "README" -> "README" + "", ".profile" -> "" + ".profile".
void SplitExtension(std::string_view name, std::string* stem,
                    std::string* extension);

}  // namespace parcelo

#endif  // PARCELO_BASE_PATHS_H_

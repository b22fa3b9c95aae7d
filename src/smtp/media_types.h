#ifndef PARCELO_SMTP_MEDIA_TYPES_H_
#define PARCELO_SMTP_MEDIA_TYPES_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_system.h"

namespace parcelo::smtp {

// Media types by file-name extension (".pdf" -> "application/pdf"): a few
// built-in entries, overlaid by the system's mime.types files.
class MediaTypes {
 public:
  // The built-in entries overlaid by the files in `files`, read through
  // `fs`, in order; a file that cannot be opened is skipped.
  MediaTypes(FileSystem& fs, std::initializer_list<const char*> files);

  // The type for `extension` (dot included): the exact extension first,
  // then in lower case; empty text when there is none.
  std::string Lookup(std::string_view extension) const;

  // The table of the process, read at its first use from /etc/mime.types,
  // /etc/apache2/mime.types and /etc/apache/mime.types. Process-wide and
  // built without a lock: for the program's one thread.
  static const MediaTypes& System();

 private:
  void Set(const std::string& extension, std::string_view type);
  void LoadFile(FileSystem& fs, const char* path);

  // Each type once; the tables hold its index.
  std::vector<std::string> types_;
  std::unordered_map<std::string, uint32_t> type_index_;
  std::unordered_map<std::string, uint32_t> exact_;
  std::unordered_map<std::string, uint32_t> lower_;
};

// Lower-case form of `s`: ASCII letters directly, other characters by the
// Unicode rules.
std::string ToLower(std::string_view s);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_MEDIA_TYPES_H_

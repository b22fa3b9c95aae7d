/*
 * Tells whether moving or renaming a file would leave it where the source filter picks it again,
 * judged from the old and new names and the filter.
 */
#include "app/disposal_loop.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/quote.h"

namespace parcelo::app {

std::string DisposalLoop(const Files& files, bool in_source_folder,
                         std::string_view name, std::string_view new_name,
                         const RE2& filter) {
  if (!in_source_folder) return "";
  // Equal names mean nothing would move; the message depends on whether a rename or a move
  // produced them.
  if (new_name == name) {
    return files.RenameSourceFiles ? "the new name is the old name"
                                   : "the destination is the source folder";
  }
  const std::string last = BaseName(new_name);
  // Only the last path element is matched, and PartialMatch lets the filter match anywhere in it.
  // For example, \.pdf$ still picks report.sent.pdf.
  if (RE2::PartialMatch(last, filter)) {
    return fmt::format(
        "files.source_regex {} still picks the new name {}, so the file "
        "would be mailed again on every run",
        Quote(files.SourceRegex), Quote(last));
  }
  return "";
}

}  // namespace parcelo::app

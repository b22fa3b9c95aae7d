/*
 * Tells whether a descriptor is the systemd journal, a terminal or something plain. It matches the
 * descriptor's device and inode against the "device:inode" that JOURNAL_STREAM names. A journal
 * match takes precedence over isatty.
 */
#include "base/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace parcelo {
namespace {

// Accepts only unsigned decimal text that is fully consumed, so empty text, a sign or trailing
// characters fail.
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Both halves around the first colon must parse whole. In "d:i:1" the second half is "i:1", which
// fails.
bool IsJournal(const struct stat& st, std::string_view journal_stream) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint64_t device = 0, inode = 0;
  return ParseNumber(journal_stream.substr(0, colon), &device) &&
         ParseNumber(journal_stream.substr(colon + 1), &inode) &&
         device == static_cast<std::uint64_t>(st.st_dev) &&
         inode == static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

Console DetectConsole(int fd, std::string_view journal_stream) {
  struct stat st;
  // A descriptor that cannot be examined, for example -1, counts as plain.
  if (fstat(fd, &st) != 0) return Console::kPlain;
  if (!journal_stream.empty() && IsJournal(st, journal_stream)) {
    return Console::kJournal;
  }
  // isatty returns nonzero for a terminal; a file or pipe gives plain.
  return isatty(fd) ? Console::kTerminal : Console::kPlain;
}

Console StandardOutputConsole() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return DetectConsole(STDOUT_FILENO, stream != nullptr ? stream : "");
}

}  // namespace parcelo

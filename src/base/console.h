#ifndef PARCELO_BASE_CONSOLE_H_
#define PARCELO_BASE_CONSOLE_H_

#include <string_view>

namespace parcelo {

// What standard output is, as far as the log cares.
enum class Console {
  kPlain,     // a file or pipe: cron mails whatever reaches it
  kTerminal,  // a person watches
  kJournal,   // systemd's journal, which reads a priority prefix per line
};

// What `fd` is. `journal_stream` is the environment's JOURNAL_STREAM
// ("device:inode" of the stream systemd connected), empty when unset: only
// a stream with exactly that device and inode is the journal, not one that
// a child merely inherited the variable for.
Console DetectConsole(int fd, std::string_view journal_stream);

// DetectConsole for standard output and this process's environment.
Console StandardOutputConsole();

}  // namespace parcelo

#endif  // PARCELO_BASE_CONSOLE_H_

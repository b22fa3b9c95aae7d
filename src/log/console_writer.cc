/*
 * Routes each log line by the kind of standard output: plain output drops lines for people, a
 * terminal takes every line, and the journal gets the syslog priority as prefix.
 */
#include "log/console_writer.h"

#include <string>

namespace parcelo::log {

Error ConsoleWriter::WriteLogLine(std::string_view line, int priority,
                                  bool for_people) {
  switch (console_) {
    case Console::kPlain:
      if (for_people) return {};
      return out_->Write(line);
    case Console::kTerminal:
      return out_->Write(line);
    case Console::kJournal: {
      std::string prefixed = "<" + std::to_string(priority) + ">";
      prefixed.append(line);
      return out_->Write(prefixed);
    }
  }
  // Reached only for a console value outside the three cases, which is written unchanged.
  return out_->Write(line);
}

}  // namespace parcelo::log

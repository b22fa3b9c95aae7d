#ifndef PARCELO_LOG_CONSOLE_WRITER_H_
#define PARCELO_LOG_CONSOLE_WRITER_H_

#include "base/console.h"
#include "base/writer.h"

namespace parcelo::log {

// Standard output as the log writes to it: lines for people only where a
// person or the journal reads them, never into a cron mail; in the journal
// each line begins with its priority ("<3>"), which the journal takes off
// and keeps as the line's priority.
class ConsoleWriter : public Writer {
 public:
  ConsoleWriter(Writer* out, Console console) : out_(out), console_(console) {}

  Error Write(std::string_view data) override { return out_->Write(data); }
  Error WriteLogLine(std::string_view line, int priority,
                     bool for_people) override;

 private:
  Writer* out_;
  Console console_;
};

}  // namespace parcelo::log

#endif  // PARCELO_LOG_CONSOLE_WRITER_H_

#ifndef PARCELO_BASE_TEE_WRITER_H_
#define PARCELO_BASE_TEE_WRITER_H_

#include "base/writer.h"

namespace parcelo {

// Passes each write to `first` and then, only if that took every byte, to
// `second`: a line that standard output refused stays out of the log file.
class TeeWriter : public Writer {
 public:
  TeeWriter(Writer* first, Writer* second) : first_(first), second_(second) {}
  Error Write(std::string_view data) override {
    if (Error e = first_->Write(data)) return e;
    return second_->Write(data);
  }
  Error WriteLogLine(std::string_view line, int priority,
                     bool for_people) override {
    if (Error e = first_->WriteLogLine(line, priority, for_people)) return e;
    return second_->WriteLogLine(line, priority, for_people);
  }

 private:
  Writer* first_;
  Writer* second_;
};

}  // namespace parcelo

#endif  // PARCELO_BASE_TEE_WRITER_H_

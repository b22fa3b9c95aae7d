#ifndef PARCELO_TESTS_FAKES_FAKE_INTERRUPTS_H_
#define PARCELO_TESTS_FAKES_FAKE_INTERRUPTS_H_

#include <fmt/format.h>

#include "base/interrupt.h"

namespace parcelo::testing {

// An interrupt state a test raises signals in, at the moment it chooses:
// it acts as the process's does, without touching the process.
class FakeInterrupts : public Interrupts {
 public:
  void Raise(int signal) {
    if (pending_ == 0) pending_ = signal;
  }
  int Pending() override { return pending_; }
  void Defer() override { deferred_ = true; }
  Error Check() override {
    if (pending_ == 0 || deferred_) return {};
    return Error(fmt::format("interrupted by {}", interrupt::Name(pending_)),
                 ErrorCode::kInterrupted);
  }
  bool deferred() const { return deferred_; }

 private:
  int pending_ = 0;
  bool deferred_ = false;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FAKE_INTERRUPTS_H_

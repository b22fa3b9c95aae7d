#ifndef PARCELO_APP_PASS_OUTCOME_H_
#define PARCELO_APP_PASS_OUTCOME_H_

namespace parcelo::app {

// What a pass reports to the entry point.
enum class PassOutcome { kOk, kFailed };

// The exit status for a pass's outcome: 0, or 1 so that cron and systemd
// show the failure.
inline int ExitStatus(PassOutcome outcome) {
  return outcome == PassOutcome::kOk ? 0 : 1;
}

}  // namespace parcelo::app

#endif  // PARCELO_APP_PASS_OUTCOME_H_

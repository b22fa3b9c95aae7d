#ifndef PARCELO_APP_PASS_H_
#define PARCELO_APP_PASS_H_

namespace parcelo::app {

class appState;

// What a pass reports to the entry point.
enum class PassOutcome { kOk, kFailed };

// The exit status for a pass's outcome: 0, or 1 so that cron and systemd
// show the failure.
int ExitStatus(PassOutcome outcome);

// One pass over the source folder of `app`'s configuration: pick the
// files, send them, and dispose of those the server took.
PassOutcome RunPass(appState& app);

}  // namespace parcelo::app

#endif  // PARCELO_APP_PASS_H_

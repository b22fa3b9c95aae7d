#ifndef PARCELO_APP_PASS_H_
#define PARCELO_APP_PASS_H_

namespace parcelo::app {

class appState;
struct RunReport;

// What a pass reports to the entry point.
enum class PassOutcome { kOk, kFailed };

// The exit status for a pass's outcome: 0, or 1 so that cron and systemd
// show the failure.
int ExitStatus(PassOutcome outcome);

enum class PassMode {
  kRun,
  // Picks and plans as a run does, then tells at info what the run would
  // send and where each file would go, and signs in without sending:
  // nothing is sent, disposed of or written.
  kRehearse,
};

// One pass over the source folder of `app`'s configuration: pick the
// files, send them, and dispose of those the server took. `report` (may be
// null) tells what it found and did.
PassOutcome RunPass(appState& app, PassMode mode = PassMode::kRun,
                    RunReport* report = nullptr);

}  // namespace parcelo::app

#endif  // PARCELO_APP_PASS_H_

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/interrupt.h"

namespace {

// A pass keeps every picked file open until the mail is sent, so allow as
// many open files as the system lets this process have.
void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The one application state of the process, used by its one thread.
parcelo::app::appState app;

}  // namespace

int main(int argc, char** argv) {
  // A peer or a reader that went away must fail a write, not kill the run
  // before it can log why (TLS writes and standard output raise SIGPIPE).
  signal(SIGPIPE, SIG_IGN);
  // The probe for writers takes a read lease for an instant; a writer that
  // opens the file in that instant must not end the run with the lease's
  // break signal.
  signal(SIGIO, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP end the run with a log line, never between
  // two disposals.
  parcelo::interrupt::Install();
  RaiseOpenFileLimit();
  std::vector<std::string> args(argv, argv + argc);

  app.initLogger();
  if (parcelo::Error e = app.initFlags(args)) {
    app.log->Errorf("{}", e).Ignore();
    app.close(1);
  }
  if (parcelo::Error e = app.initConfig()) {
    app.log->Errorf("{}", e).Ignore();
    app.close(1);
  }
  app.initSMTPClient();
  app.close(
      parcelo::app::ExitStatus(app.flags.check ? app.check() : app.run()));
}

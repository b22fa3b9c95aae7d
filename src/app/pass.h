#ifndef PARCELO_APP_PASS_H_
#define PARCELO_APP_PASS_H_

#include <cstddef>
#include <vector>

#include "app/app_config.h"
#include "app/own_file.h"
#include "app/pass_outcome.h"
#include "base/env.h"
#include "log/logger.h"
#include "smtp/client.h"
#include "smtp/mail.h"

namespace parcelo::app {

struct RunReport;

enum class PassMode {
  kRun,
  // Picks and plans as a run does, then tells at info what the run would
  // send and where each file would go, and signs in without sending:
  // nothing is sent, disposed of or written.
  kRehearse,
};

// All that one pass works with.
struct PassInputs {
  Files& files;  // keeps the compiled filter
  const smtp::Mail& mail;
  bool send_without_files = false;
  const Env& env;
  smtp::Client& sender;
  log::Logger& log;
  // Never picked, wherever they lie.
  const std::vector<OwnFile>& own_files;
  // How many files the pass may hold open at once.
  std::size_t open_file_budget = 0;
};

// One pass over the source folder: pick the files, send them, and dispose
// of those the server took. `report` (may be null) tells what it found and
// did.
PassOutcome RunPass(const PassInputs& in, PassMode mode = PassMode::kRun,
                    RunReport* report = nullptr);

}  // namespace parcelo::app

#endif  // PARCELO_APP_PASS_H_

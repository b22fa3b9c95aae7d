// The option parser with any arguments (the input split at NUL bytes): an
// outcome, never a crash; an error always says why.

#include <string>
#include <vector>

#include "app/flag_set.h"
#include "fuzz/fuzz_util.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= all.size() && !all.empty()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  app::FlagSet set;
  bool debug = false, version = false;
  std::string config, log;
  set.Bool("debug", &debug, false, "enable debug logging");
  set.Bool("version", &version, false, "print version and exit");
  set.String("config", &config, "config.json", "configuration file path");
  set.String("log", &log, "", "log file path");
  app::FlagSet::Outcome outcome = set.Parse(args);
  if (outcome == app::FlagSet::Outcome::kError) {
    fuzz::Check(!set.error().empty(), "an error without a message");
  }
  fuzz::Check(!set.Usage("parcelo").empty(), "no usage text");
  return 0;
}

#ifndef PARCELO_APP_APP_STATE_H_
#define PARCELO_APP_APP_STATE_H_

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/log_file_writer.h"
#include "app/oauth_token_source.h"
#include "app/open_file_budget.h"
#include "app/own_file.h"
#include "app/pass_outcome.h"
#include "base/console.h"
#include "base/env.h"
#include "base/error.h"
#include "base/tee_writer.h"
#include "base/writer.h"
#include "log/console_writer.h"
#include "log/logger.h"
#include "smtp/client.h"

namespace parcelo::app {

class FlagSet;
struct PassInputs;
struct RunReport;

// The parsed command line.
struct Flags {
  bool debug = false;
  bool version = false;
  bool check = false;
  std::string configPath;
  std::string logPath;
};

// The record as "%+v" prints it: {debug:true version:false check:false
// configPath:...}.
std::string FormatFlags(const Flags& flags);

// The one application state of the process: it owns the configuration, the
// logger, the log file and the sender for the whole run.
class appState {
 public:
  appConfig config;
  std::unique_ptr<log::Logger> log;
  int logf = -1;
  std::unique_ptr<smtp::Client> smtp;
  // Set when the configuration signs in with OAuth 2.0.
  std::unique_ptr<OAuthTokenSource> tokens;
  Flags flags;

  // Where standard output and standard error go; tests replace them.
  Writer* stdout_writer = &default_stdout_;
  Writer* stderr_writer = &default_stderr_;
  // Every file, the clock and the random source the run uses; tests put
  // in fakes to inject faults.
  Env env;
  // Filled as the run opens them; compared by device and inode.
  std::vector<OwnFile> ownFiles;
  // How many files a pass may hold open at once; tests lower it.
  std::function<std::size_t()> openFileBudget = OpenFileBudget;
  // What standard output is: the log's closing line stays off a plain one,
  // and the journal gets priorities. Tests set it before initLogger.
  Console console = StandardOutputConsole();

  void initLogger();
  // Parses `args` (the program name first). Ends the process for help, a
  // parse error, an empty configuration path and -version.
  Error initFlags(const std::vector<std::string>& args);
  // Decodes the configuration file, then reads the password file it names.
  Error initConfig();
  void initSMTPClient();
  // One pass: pick up, send, dispose; then the closing line and the status
  // file.
  PassOutcome run();
  // Rehearses a pass: lists and plans as a run does, signs in, and tells
  // what the run would do. Nothing is sent, disposed of or written.
  PassOutcome check();
  // What the pass works with, from this state.
  PassInputs passInputs();
  // Closes the log file and ends the process with `status`.
  [[noreturn]] void close(int status);

 private:
  static constexpr size_t kMaxPasswordFile = 4096;

  // Opens the -log file for appending and tees the log into it.
  Error openLogFile();
  void parseFlags(FlagSet& set, const std::string& program,
                  const std::vector<std::string>& args);
  Error readPasswordFile();
  // Leaves the run's outcome in the status file, when one is configured.
  void writeStatus(const RunReport& report, int exit_status);
  // Warns when group or others may read or write `path` (open as `fd`),
  // the file that holds `secret`.
  void warnIfReadable(int fd, const std::string& path, std::string_view secret);
  // Checks "smtp.oauth2", reads the secrets it names, makes `tokens`.
  // `config_fd`: the configuration file, open.
  Error initOAuth(int config_fd);
  void addOAuthOwnFiles(const oauth::Settings& settings);
  [[noreturn]] void exit(int status);

  FdWriter default_stdout_{1};
  FdWriter default_stderr_{2};
  std::unique_ptr<log::ConsoleWriter> console_writer_;
  std::unique_ptr<LogFileWriter> logfile_writer_;
  std::unique_ptr<TeeWriter> tee_writer_;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_APP_STATE_H_

/*
 * Holds the whole state of the process and drives its startup. initLogger builds the console
 * logger. initFlags parses the command line and may end the process. initConfig decodes and checks
 * the configuration and, for OAuth 2.0, builds `tokens`. initSMTPClient then builds the sender
 * from that configuration. run and check hand passInputs to RunPass, as a real pass or a
 * rehearsal; run also logs a summary and writes the status file. ownFiles gathers each file the
 * program itself reads or writes and reaches every pass as own_files. The order is required:
 * initFlags logs and openLogFile wraps console_writer_, so initLogger comes first, and
 * initSMTPClient needs the `tokens` that initConfig makes.
 */
#include "app/app_state.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "app/build_info.h"
#include "app/ca_file.h"
#include "app/config_check.h"
#include "app/flag_set.h"
#include "app/pass.h"
#include "app/run_report.h"
#include "app/run_summary.h"
#include "app/status_file.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "oauth/credentials.h"
#include "oauth/curl_http_client.h"
#include "oauth/token_provider.h"

namespace parcelo::app {
namespace {
// Providers issue secrets of 32 characters and more.
constexpr size_t kShortestClientSecret = 8;
}  // namespace

// Doubled braces print literal ones, so the flags come out as, for example, "{debug:true
// version:false check:false configPath:config.json logPath:}".
std::string FormatFlags(const Flags& f) {
  return fmt::format(
      "{{debug:{} version:{} check:{} configPath:{} logPath:{}}}", f.debug,
      f.version, f.check, f.configPath, f.logPath);
}

// Dereferences `smtp` and `log`, so initSMTPClient and initLogger must have run first.
// openFileBudget is called anew on each call, so a test that replaces it affects the next pass.
PassInputs appState::passInputs() {
  return {.files = config.Files,
          .mail = config.Mail,
          .send_without_files = config.SendWithoutFiles,
          .env = env,
          .sender = *smtp,
          .log = *log,
          .own_files = ownFiles,
          .open_file_budget = openFileBudget()};
}

PassOutcome appState::run() {
  RunReport report;
  // RunPass fills `report`, and the summary and status file read it afterwards.
  PassOutcome outcome = RunPass(passInputs(), PassMode::kRun, &report);
  // The summary is logged whatever the outcome; a failed write is ignored.
  log->Reportf("{}", SummaryLine(report, config)).Ignore();
  writeStatus(report, ExitStatus(outcome));
  return outcome;
}

// No report is passed, so a rehearsal logs no summary line and writes no status file.
PassOutcome appState::check() {
  return RunPass(passInputs(), PassMode::kRehearse);
}

void appState::writeStatus(const RunReport& report, int exit_status) {
  // Without a configured status file nothing is computed or written.
  if (config.StatusFile.empty()) return;
  RunStatus status;
  status.exit_status = exit_status;
  // True once at least one mail went out.
  status.sent = report.sent_mails > 0;
  status.sent_files = report.sent_files;
  status.sent_bytes = report.sent_bytes;
  status.end = env.clock();
  const RE2* filter = nullptr;
  // Counting waiting files needs the source filter. If getting it fails, `waiting` and
  // `oldest_age` keep their defaults.
  if (!config.getFilesSourceRegex(&filter)) {
    std::vector<FileIdentity> own;
    for (const OwnFile& o : ownFiles) {
      FileIdentity id;
      // An own file that cannot be identified, for example one not yet created, is left out of the
      // list handed to CountWaiting.
      if (!env.fs->Identify(o.path, &id)) own.push_back(id);
    }
    CountWaiting(*env.fs, config.Files.Source, *filter, own, status.end,
                 &status.waiting, &status.oldest_age);
  }
  // A status file that cannot be written only gives a warning; the outcome already returned by the
  // pass stands.
  if (Error e =
          WriteStatusFile(*env.fs, config.StatusFile, status, *env.random)) {
    log->Warningf("Could not write the status file {}: {}",
                  Quote(config.StatusFile), e)
        .Ignore();
  }
}

void appState::initLogger() {
  // console_writer_ must exist before openLogFile, which tees through it. The level starts at
  // Info, and -debug lowers it later.
  console_writer_ =
      std::make_unique<log::ConsoleWriter>(stdout_writer, console);
  log = log::NewLogger(console_writer_.get(), log::LevelInfo, *env.zone);
}

// Parses the options after the program's name; a mistake, or -help, ends
// the process with status 2 and the usage.
void appState::parseFlags(FlagSet& set, const std::string& program,
                          const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  // args[0] is the program name and is dropped; with zero or one argument, `rest` stays empty.
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  switch (set.Parse(rest)) {
    case FlagSet::Outcome::kHelp:
      stderr_writer->Write(set.Usage(program)).Ignore();
      // This is the class's own [[noreturn]] exit, so the case never falls through.
      exit(2);
    case FlagSet::Outcome::kError:
      stderr_writer->Write(set.error() + "\n" + set.Usage(program)).Ignore();
      exit(2);
    case FlagSet::Outcome::kOk:
      break;
  }
  // Options end at the first argument that is not one; a configuration
  // path given there would otherwise be passed over for ./config.json.
  if (!set.args().empty()) {
    stderr_writer
        ->Write(fmt::format("unexpected argument {}; the configuration file "
                            "is given with -config\n{}",
                            Quote(set.args().front()), set.Usage(program)))
        .Ignore();
    exit(2);
  }
}

Error appState::initFlags(const std::vector<std::string>& args) {
  FlagSet set;
  set.Bool("debug", &flags.debug, false, "enable debug logging");
  set.Bool("version", &flags.version, false, "print version and exit");
  set.Bool("check", &flags.check, false,
           "rehearse a run: show what it would send and where each file "
           "would go, sign in, then stop; nothing is sent, disposed of or "
           "written");
  set.String("config", &flags.configPath, "config.json",
             "configuration file path (required)");
  set.String("log", &flags.logPath, "", "log file path");

  // An empty argument vector still gets a program name for the usage text.
  std::string program = args.empty() ? "parcelo" : args[0];
  parseFlags(set, program, args);

  // -config defaults to config.json, so this is reached only when an empty path is given
  // explicitly. It ends with status 1, unlike the status 2 of parse errors.
  if (flags.configPath.empty()) {
    log->Errorf("One or more required argument(s) are missing or empty\n\n")
        .Ignore();
    stderr_writer->Write(set.Usage(program)).Ignore();
    exit(1);
  }

  if (!flags.logPath.empty()) {
    // A log file that cannot be opened is returned to the caller rather than ending the process
    // here.
    if (Error e = openLogFile()) {
      return e.Context(
          "main.app.initFlags: Could not open logfile for writing");
    }
  }

  // Handled after the log file is set up, so the debug line of the arguments also reaches the
  // file.
  if (flags.debug) {
    log->SetMinLevel(log::LevelDebug);
    log->Debugf("main.app.initFlags: Command-line arguments: {}",
                FormatFlags(flags))
        .Ignore();
  }

  // Checked last, so the version line also lands in the log file before the process ends with
  // status 0.
  if (flags.version) {
    log->Infof("parcelo {} version {}", osarch, version).Ignore();
    exit(0);
  }
  return {};
}

Error appState::openLogFile() {
  UniqueFd file;
  // The mode 0640 applies only if the file is created: owner read and write, group read.
  if (Error e = env.fs->OpenForAppending(flags.logPath, 0640, &file)) return e;
  // The descriptor leaves UniqueFd, so it is not closed when `file` goes out of scope; close(int)
  // closes it through `logf`.
  int fd = file.Release();
  logf = fd;
  ownFiles.push_back({"log file", flags.logPath});
  logfile_writer_ =
      std::make_unique<LogFileWriter>(fd, flags.logPath, stderr_writer);
  // Each line to standard output first, and to the file only once it went
  // there.
  tee_writer_ =
      std::make_unique<TeeWriter>(console_writer_.get(), logfile_writer_.get());
  // From here every log line goes through the tee instead of straight to the console.
  log->SetWriter(tee_writer_.get());
  return {};
}

Error appState::initConfig() {
  UniqueFd fd;
  // `fd` stays open for the whole function: warnIfReadable and initOAuth stat it later.
  if (Error e = env.fs->Open(flags.configPath, &fd)) {
    return e.Context("Could not open configuration file for reading");
  }
  std::string document;
  if (Error e = ReadAll(*env.fs, fd.get(), flags.configPath, &document)) {
    return e.Context("Could not decode configuration");
  }
  if (Error e = DecodeConfig(document, &config)) {
    return e.Context("Could not decode configuration");
  }
  // Taken before the password file fills the same field.
  bool holds_password = !config.SMTP.Password.empty();
  ownFiles.push_back({"configuration file", flags.configPath});
  const RE2* filter = nullptr;
  // The source filter is compiled here so that a bad pattern stops startup instead of the run;
  // `filter` itself is not used further.
  if (Error e = config.getFilesSourceRegex(&filter)) {
    return e.Context("Could not parse source filter regex");
  }
  // Comes before CheckConfig, so a password read from the file satisfies its check that
  // smtp.username has a password.
  if (Error e = readPasswordFile()) {
    return e.Context(
        fmt::format("Could not decode configuration: password_file {}",
                    Quote(config.PasswordFile)));
  }
  // Warns about the configuration file only when it held the password inline, not when the
  // password came from its own file.
  if (holds_password) warnIfReadable(fd.get(), flags.configPath, "a password");
  if (!config.PasswordFile.empty()) {
    ownFiles.push_back({"password file", config.PasswordFile});
  }
  if (!config.StatusFile.empty()) {
    ownFiles.push_back({"status file", config.StatusFile});
  }
  // Checked only after every own file is recorded and the password is filled in.
  if (Error e = CheckConfig(config)) {
    return e.Context("Invalid configuration");
  }
  if (!config.SMTP.CAFile.empty()) {
    if (Error e = CheckCaFile(*env.fs, config.SMTP.CAFile)) {
      return e.Context(fmt::format("Invalid configuration: smtp.ca_file {}",
                                   Quote(config.SMTP.CAFile)));
    }
  }
  // Having no disposal switch is only a warning; keep_source_files alone counts as a choice and
  // silences it.
  if (!config.Files.DeleteSourceFiles && !config.Files.MoveSourceFiles &&
      !config.Files.RenameSourceFiles && !config.Files.KeepSourceFiles) {
    log->Warningf(
           "no disposal is configured: the files stay in the source folder "
           "and are mailed again on every run")
        .Ignore();
  }
  if (config.SMTP.InsecureSkipVerify) {
    log->Warningf(
           "smtp.insecure_skip_verify is set: the server's certificate is not "
           "checked")
        .Ignore();
  }
  // The still-open configuration descriptor lets initOAuth warn about a client secret held inline.
  if (!config.OAuth2.Empty()) {
    if (Error e = initOAuth(fd.get())) {
      return e.Context("Could not decode configuration");
    }
  }
  return {};
}

void appState::warnIfReadable(int fd, const std::string& path,
                              std::string_view secret) {
  FileIdentity id;
  mode_t mode = 0;
  // Octal 066 covers the read and write bits of group and others. A mode of 0640 gives 040, so it
  // warns; 0600 gives 0 and stays silent. When Stat fails there is no warning at all.
  if (!env.fs->Stat(fd, path, &id, &mode) && (mode & 066) != 0) {
    log->Warningf("{} is readable by other users and holds {}", path, secret)
        .Ignore();
  }
}

Error appState::initOAuth(int config_fd) {
  // A password set inline or through password_file is refused together with OAuth.
  if (!config.SMTP.Password.empty() || !config.PasswordFile.empty()) {
    return Error(
        "smtp.password is set as well as smtp.oauth2; remove the password "
        "(a token is never sent as one)");
  }
  oauth::Settings settings;
  // systemd names the service's own writable folder here (StateDirectory=).
  const char* state_directory = std::getenv("STATE_DIRECTORY");
  if (Error e = oauth::Resolve(config.OAuth2, config.SMTP.Username, &settings,
                               state_directory ? state_directory : "")) {
    return e;
  }
  oauth::Credentials credentials;
  if (Error e = oauth::LoadCredentials(*env.fs, settings, &credentials)) {
    return e;
  }
  // Added after Resolve, which fixes the paths of the state and lock files.
  addOAuthOwnFiles(settings);

  // An empty secret is not warned about; for example, a secret of 5 characters is shorter than 8
  // and warns.
  if (!credentials.client_secret.empty() &&
      credentials.client_secret.size() < kShortestClientSecret) {
    log->Warningf(
           "The OAuth client secret is shorter than {} characters: it does not "
           "look like a real one",
           kShortestClientSecret)
        .Ignore();
  }
  // The same warning as for a password, for every file that holds a secret.
  for (const oauth::Key& key : oauth::kKeys) {
    // `key.field` is a pointer to a string member of the OAuth2 section, so this reads the setting
    // that the key names.
    const std::string& value = config.OAuth2.*key.field;
    if (value.empty()) continue;
    if (key.kind == oauth::KeyKind::kSecret) {
      // An inline secret makes the configuration file itself the file to warn about, once for each
      // such key that is set.
      warnIfReadable(config_fd, flags.configPath, "a client secret");
    }
    UniqueFd fd;
    // The secret file is opened only to stat it; if it cannot be opened, the warning is skipped
    // without an error.
    if (key.kind == oauth::KeyKind::kSecretFile && !env.fs->Open(value, &fd)) {
      warnIfReadable(fd.get(), value, "a secret");
    }
  }

  // The token requests use the same CA file as SMTP, along with the proxy and interrupts.
  oauth::HttpOptions http_options;
  http_options.proxy = settings.proxy;
  http_options.interrupts = env.interrupts;
  http_options.ca_file = config.SMTP.CAFile;
  auto http = oauth::NewCurlHttpClient(http_options);
  auto provider = std::make_unique<oauth::TokenProvider>(
      std::move(settings), std::move(credentials), env, http.get(), log.get());
  tokens =
      std::make_unique<OAuthTokenSource>(std::move(http), std::move(provider));
  return {};
}

// Files that hold secrets or tokens must never be mailed, even from a
// source folder they share; the state file and its lock may not exist yet.
void appState::addOAuthOwnFiles(const oauth::Settings& settings) {
  for (auto& [what, path] : oauth::OwnFiles(config.OAuth2, settings)) {
    ownFiles.push_back({std::move(what), std::move(path)});
  }
}

Error appState::readPasswordFile() {
  if (config.PasswordFile.empty()) return {};
  // Setting both smtp.password and password_file is an error rather than letting one win.
  if (!config.SMTP.Password.empty()) {
    return Error("smtp.password is set as well; set only one of the two");
  }
  UniqueFd fd;
  if (Error e = env.fs->Open(config.PasswordFile, &fd)) return e;
  std::string password;
  // The read is capped at kMaxPasswordFile, 4096 bytes.
  if (Error e = ReadAll(*env.fs, fd.get(), config.PasswordFile, &password,
                        kMaxPasswordFile)) {
    return e;
  }
  // Only one trailing line end is stripped: "secret\r\n" becomes "secret", but "secret\n\n"
  // becomes "secret\n".
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with('\n')) {
    password.pop_back();
  }
  // A file holding only "\n" is empty after stripping and is refused.
  if (password.empty()) return Error("the file is empty");
  warnIfReadable(fd.get(), config.PasswordFile, "a password");
  // Fills the field that was empty, so the SMTP client built later uses it.
  config.SMTP.Password = std::move(password);
  return {};
}

void appState::initSMTPClient() {
  // The client gets a pointer into `config`, so the configuration must outlive `smtp`.
  smtp = smtp::NewClient(&config.SMTP, log.get(), env);
  // A token source is attached only when initOAuth made one.
  if (tokens) smtp->SetTokenSource(tokens.get());
}

void appState::close(int status) {
  // The global ::close is needed here, because the bare name would be this member.
  if (logf >= 0) ::close(logf);
  logf = -1;
  exit(status);
}

// Calls to exit inside the class reach this member, which goes to std::exit.
void appState::exit(int status) { std::exit(status); }

}  // namespace parcelo::app

#include "app/app_state.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/build_info.h"
#include "app/flag_set.h"

namespace parcelo::app {

std::string FormatFlags(const Flags& f) {
  return fmt::format("{{debug:{} version:{} configPath:{} logPath:{}}}",
                     f.debug, f.version, f.configPath, f.logPath);
}

void appState::initLogger() {
  log = log::NewLogger(stdout_writer, log::LevelInfo);
}

Error appState::initFlags(const std::vector<std::string>& args) {
  FlagSet set;
  set.Bool("debug", &flags.debug, false, "enable debug logging");
  set.Bool("version", &flags.version, false, "print version and exit");
  set.String("config", &flags.configPath, "config.json",
             "configuration file path (required)");
  set.String("log", &flags.logPath, "", "log file path");

  std::string program = args.empty() ? "parcelo" : args[0];
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  switch (set.Parse(rest)) {
    case FlagSet::Outcome::kHelp:
      stderr_writer->Write(set.Usage(program)).Ignore();
      exit(2);
    case FlagSet::Outcome::kError:
      stderr_writer->Write(set.error() + "\n" + set.Usage(program)).Ignore();
      exit(2);
    case FlagSet::Outcome::kOk:
      break;
  }

  if (flags.configPath.empty()) {
    log->Errorf("One or more required argument(s) are missing or empty\n\n")
        .Ignore();
    stderr_writer->Write(set.Usage(program)).Ignore();
    exit(1);
  }

  if (!flags.logPath.empty()) {
    if (Error e = CheckPath("open", flags.logPath)) {
      return Error(fmt::format(
          "main.app.initFlags: Could not open logfile for writing: {}", e));
    }
    int fd = ::open(flags.logPath.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
      return Error(fmt::format(
          "main.app.initFlags: Could not open logfile for writing: open {}: {}",
          flags.logPath, strerror(errno)));
    }
    logf = fd;
    logfile_writer_ =
        std::make_unique<LogFileWriter>(fd, flags.logPath, stderr_writer);
    tee_writer_ =
        std::make_unique<TeeWriter>(stdout_writer, logfile_writer_.get());
    log->SetWriter(tee_writer_.get());
  }

  if (flags.debug) {
    log->SetMinLevel(log::LevelDebug);
    log->Debugf("main.app.initFlags: Command-line arguments: {}",
                FormatFlags(flags))
        .Ignore();
  }

  if (flags.version) {
    log->Infof("parcelo {} version {}", osarch, version).Ignore();
    exit(0);
  }
  return {};
}

Error appState::initConfig() {
  if (Error e = CheckPath("open", flags.configPath)) {
    return Error(
        fmt::format("Could not open configuration file for reading: {}", e));
  }
  int fd = ::open(flags.configPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(fmt::format(
        "Could not open configuration file for reading: open {}: {}",
        flags.configPath, strerror(errno)));
  }
  std::string document;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error(fmt::format("Could not decode configuration: read {}: {}",
                               flags.configPath, strerror(err)));
    }
    if (n == 0) break;
    document.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  if (Error e = DecodeConfig(document, &config)) {
    return Error(fmt::format("Could not decode configuration: {}", e));
  }
  const RE2* filter = nullptr;
  if (Error e = config.getFilesSourceRegex(&filter)) {
    return Error(fmt::format("Could not parse source filter regex: {}", e));
  }
  return {};
}

void appState::initSMTPClient() {
  smtp = smtp::NewClient(&config.SMTP, log.get());
}

void appState::close(int status) {
  if (logf >= 0) ::close(logf);
  logf = -1;
  exit(status);
}

void appState::exit(int status) { std::exit(status); }

}  // namespace parcelo::app

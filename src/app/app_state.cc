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

std::string FormatFlags(const Flags& f) {
  return fmt::format(
      "{{debug:{} version:{} check:{} configPath:{} logPath:{}}}", f.debug,
      f.version, f.check, f.configPath, f.logPath);
}

PassOutcome appState::check() {
  if (Error e = smtp->Check()) {
    log->Errorf("Check failed: {}", e).Ignore();
    return PassOutcome::kFailed;
  }
  return PassOutcome::kOk;
}

void appState::initLogger() {
  log = log::NewLogger(stdout_writer, log::LevelInfo);
}

// Parses the options after the program's name; a mistake, or -help, ends
// the process with status 2 and the usage.
void appState::parseFlags(FlagSet& set, const std::string& program,
                          const std::vector<std::string>& args) {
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
           "connect and sign in, then stop; nothing is sent or disposed of");
  set.String("config", &flags.configPath, "config.json",
             "configuration file path (required)");
  set.String("log", &flags.logPath, "", "log file path");

  std::string program = args.empty() ? "parcelo" : args[0];
  parseFlags(set, program, args);

  if (flags.configPath.empty()) {
    log->Errorf("One or more required argument(s) are missing or empty\n\n")
        .Ignore();
    stderr_writer->Write(set.Usage(program)).Ignore();
    exit(1);
  }

  if (!flags.logPath.empty()) {
    if (Error e = openLogFile()) {
      return e.Context(
          "main.app.initFlags: Could not open logfile for writing");
    }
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

Error appState::openLogFile() {
  UniqueFd file;
  if (Error e = env.fs->OpenForAppending(flags.logPath, 0640, &file)) return e;
  int fd = file.Release();
  logf = fd;
  ownFiles.push_back({"log file", flags.logPath});
  logfile_writer_ =
      std::make_unique<LogFileWriter>(fd, flags.logPath, stderr_writer);
  // Each line to standard output first, and to the file only once it went
  // there.
  tee_writer_ =
      std::make_unique<TeeWriter>(stdout_writer, logfile_writer_.get());
  log->SetWriter(tee_writer_.get());
  return {};
}

Error appState::initConfig() {
  UniqueFd fd;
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
  if (Error e = config.getFilesSourceRegex(&filter)) {
    return e.Context("Could not parse source filter regex");
  }
  if (Error e = readPasswordFile()) {
    return e.Context(
        fmt::format("Could not decode configuration: password_file {}",
                    Quote(config.PasswordFile)));
  }
  if (holds_password) warnIfReadable(fd.get(), flags.configPath, "a password");
  if (!config.PasswordFile.empty()) {
    ownFiles.push_back({"password file", config.PasswordFile});
  }
  if (Error e = CheckConfig(config)) {
    return e.Context("Invalid configuration");
  }
  if (!config.SMTP.CAFile.empty()) {
    if (Error e = CheckCaFile(*env.fs, config.SMTP.CAFile)) {
      return e.Context(fmt::format("Invalid configuration: smtp.ca_file {}",
                                   Quote(config.SMTP.CAFile)));
    }
  }
  if (config.SMTP.InsecureSkipVerify) {
    log->Warningf(
           "smtp.insecure_skip_verify is set: the server's certificate is not "
           "checked")
        .Ignore();
  }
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
  if (!env.fs->Stat(fd, path, &id, &mode) && (mode & 066) != 0) {
    log->Warningf("{} is readable by other users and holds {}", path, secret)
        .Ignore();
  }
}

Error appState::initOAuth(int config_fd) {
  if (!config.SMTP.Password.empty() || !config.PasswordFile.empty()) {
    return Error(
        "smtp.password is set as well as smtp.oauth2; remove the password "
        "(a token is never sent as one)");
  }
  oauth::Settings settings;
  if (Error e =
          oauth::Resolve(config.OAuth2, config.SMTP.Username, &settings)) {
    return e;
  }
  oauth::Credentials credentials;
  if (Error e = oauth::LoadCredentials(*env.fs, settings, &credentials)) {
    return e;
  }
  addOAuthOwnFiles(settings);

  if (!credentials.client_secret.empty() &&
      credentials.client_secret.size() < kShortestClientSecret) {
    log->Warningf(
           "The OAuth client secret is shorter than {} characters: it does not "
           "look like a real one",
           kShortestClientSecret)
        .Ignore();
  }
  // The same warning as for a password, for every file that holds a secret.
  const oauth::Config& o = config.OAuth2;
  if (!o.ClientSecret.empty()) {
    warnIfReadable(config_fd, flags.configPath, "a client secret");
  }
  for (const std::string* file : {&o.ClientSecretFile, &o.ClientKeyFile,
                                  &o.ServiceAccountFile, &o.RefreshTokenFile}) {
    UniqueFd fd;
    if (!file->empty() && !env.fs->Open(*file, &fd)) {
      warnIfReadable(fd.get(), *file, "a secret");
    }
  }

  oauth::HttpOptions http_options;
  http_options.proxy = settings.proxy;
  http_options.ca_file = config.SMTP.CAFile;
  auto http = oauth::NewCurlHttpClient(http_options);
  auto provider = std::make_unique<oauth::TokenProvider>(
      std::move(settings), std::move(credentials), env.fs, http.get(),
      log.get(), [this] { return env.clock(); });
  tokens =
      std::make_unique<OAuthTokenSource>(std::move(http), std::move(provider));
  return {};
}

// Files that hold secrets or tokens must never be mailed, even from a
// source folder they share; the state file and its lock may not exist yet.
void appState::addOAuthOwnFiles(const oauth::Settings& settings) {
  const std::pair<const char*, const std::string*> files[] = {
      {"client secret file", &settings.client_secret_file},
      {"client certificate file", &settings.client_certificate_file},
      {"client key file", &settings.client_key_file},
      {"service account key file", &settings.service_account_file},
      {"refresh token file", &settings.refresh_token_file},
      {"access token file", &settings.token_file},
  };
  for (const auto& [what, path] : files) {
    if (!path->empty()) ownFiles.push_back({what, *path});
  }
  if (settings.grant != oauth::Grant::kTokenFile) {
    ownFiles.push_back({"OAuth state file", settings.state_file});
    ownFiles.push_back(
        {"OAuth state lock file", settings.state_file + ".lock"});
  }
}

Error appState::readPasswordFile() {
  if (config.PasswordFile.empty()) return {};
  if (!config.SMTP.Password.empty()) {
    return Error("smtp.password is set as well; set only one of the two");
  }
  UniqueFd fd;
  if (Error e = env.fs->Open(config.PasswordFile, &fd)) return e;
  std::string password;
  if (Error e = ReadAll(*env.fs, fd.get(), config.PasswordFile, &password,
                        kMaxPasswordFile)) {
    return e;
  }
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with('\n')) {
    password.pop_back();
  }
  if (password.empty()) return Error("the file is empty");
  warnIfReadable(fd.get(), config.PasswordFile, "a password");
  config.SMTP.Password = std::move(password);
  return {};
}

void appState::initSMTPClient() {
  smtp = smtp::NewClient(&config.SMTP, log.get(), env);
  if (tokens) smtp->SetTokenSource(tokens.get());
}

void appState::close(int status) {
  if (logf >= 0) ::close(logf);
  logf = -1;
  exit(status);
}

void appState::exit(int status) { std::exit(status); }

}  // namespace parcelo::app

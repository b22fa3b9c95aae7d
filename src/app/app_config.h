#ifndef PARCELO_APP_APP_CONFIG_H_
#define PARCELO_APP_APP_CONFIG_H_

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "oauth/config.h"
#include "smtp/config.h"
#include "smtp/mail.h"

namespace parcelo::app {

// The "files" section: the source folder, its filter and the disposal rules.
struct Files {
  std::string Source;
  std::string SourceRegex;
  std::unique_ptr<RE2> compiledSourceRegex;  // `SourceRegex`, compiled once
  bool DeleteSourceFiles = false;
  bool MoveSourceFiles = false;
  bool RenameSourceFiles = false;
  std::string Destination;
  std::string Rename;
  // A file modified less than this many seconds before the run started is
  // left for a later run: it may still be being written. 0 picks any.
  std::uint64_t MinAgeSeconds = 0;
  // Says that no disposal is intended: the files are mailed on every run.
  bool KeepSourceFiles = false;
};

// The compiled file filter of `files`, compiled at the first successful
// call and then kept; a failed compile stores nothing.
Error CompiledFilter(Files& files, const RE2** out);

// Everything a run does besides its command-line options.
struct appConfig {
  smtp::Config SMTP;
  smtp::Mail Mail;
  app::Files Files;
  bool SendWithoutFiles = false;
  // "smtp.password_file": where the password is kept, when not in the
  // configuration itself. Read at start-up into `SMTP.Password`.
  std::string PasswordFile;
  // "smtp.oauth2": sign in with OAuth 2.0 tokens instead of a password.
  oauth::Config OAuth2;
  // "log.status_file": where each run leaves its outcome for monitoring,
  // in the Prometheus text format; empty for nowhere.
  std::string StatusFile;

  // CompiledFilter of `Files`.
  Error getFilesSourceRegex(const RE2** out) {
    return CompiledFilter(Files, out);
  }
};

// Decodes the first JSON value of `document` into `config`. The failure's
// text says what is wrong and where; an empty document reads "the file is
// empty", one cut off inside the value "unexpected EOF".
Error DecodeConfig(std::string_view document, appConfig* config);

}  // namespace parcelo::app

#endif  // PARCELO_APP_APP_CONFIG_H_

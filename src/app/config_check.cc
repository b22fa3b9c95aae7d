/*
 * CheckConfig checks the decoded configuration in two stages, first the mail and SMTP settings and
 * then the disposal of source files. Each helper returns an empty Error on success and stops at
 * the first problem. The message names the key involved and, where it can, a setting that would
 * fix it. The destination and rename patterns are compared against the placeholder lists that
 * every run fills in.
 */
#include "app/config_check.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/placeholders.h"
#include "base/quote.h"
#include "smtp/address.h"

namespace parcelo::app {
namespace {

Error CheckPlaceholders(const char* key, const std::string& pattern,
                        const std::vector<std::string_view>& known) {
  std::vector<std::string> unknown = UnknownPlaceholders(pattern, known);
  if (unknown.empty()) return {};
  // One unknown name gives "placeholder"; two or more give "placeholders", joined with commas.
  return Error(
      fmt::format("{} holds the unknown placeholder{} {}; it may hold "
                  "{}",
                  key, unknown.size() == 1 ? "" : "s", fmt::join(unknown, ", "),
                  fmt::join(known, ", ")));
}

Error CheckAddress(const char* key, const std::string& value) {
  smtp::Address address;
  if (Error e = smtp::ParseAddress(value, &address)) {
    return Error(fmt::format("{} {} is not an e-mail address: {}", key,
                             Quote(value), e));
  }
  return {};
}

// Every address is checked before the server sees one: a lenient relay
// would take "office at example.com" and the files would be gone.
Error CheckAddresses(const smtp::Mail& m) {
  // The sender is checked first, then each list in order: to, copy, blind_copy.
  if (Error e = CheckAddress("mail.from", m.From)) return e;
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"mail.to", &m.To},
      {"mail.copy", &m.Copy},
      {"mail.blind_copy", &m.BlindCopy}};
  for (const auto& [key, list] : lists) {
    for (const std::string& value : *list) {
      if (Error e = CheckAddress(key, value)) return e;
    }
  }
  return {};
}

Error CheckMail(const appConfig& c) {
  if (c.Mail.From.empty()) return Error("mail.from is empty");
  // One recipient in any of the three lists is enough.
  if (c.Mail.To.empty() && c.Mail.Copy.empty() && c.Mail.BlindCopy.empty()) {
    return Error("mail.to, mail.copy and mail.blind_copy are all empty");
  }
  if (Error e = CheckAddresses(c.Mail)) return e;
  // An empty password would be sent, and refused, on every run.
  if (!c.SMTP.Username.empty() && c.SMTP.Password.empty() &&
      c.PasswordFile.empty() && c.OAuth2.Empty()) {
    return Error(
        "smtp.username is set without a password: set smtp.password, "
        "smtp.password_file or smtp.oauth2, or remove smtp.username if the "
        "server takes mail without a sign-in");
  }
  if (c.SMTP.Host.empty()) return Error("smtp.host is not set");
  // A port of 0 means the key was left out.
  if (c.SMTP.Port == 0) {
    return Error(
        "smtp.port is not set; usually 465 with ssl, 587 with tls, 25 for a "
        "local relay");
  }
  return {};
}

// A file that is deleted cannot be moved as well; a target without its
// switch would leave the files where they are, to be mailed again.
Error CheckIntent(const Files& f) {
  // The message names each switch that conflicts: with delete, move and rename all set, it names
  // both move and rename.
  if (f.DeleteSourceFiles && (f.MoveSourceFiles || f.RenameSourceFiles)) {
    return Error(fmt::format(
        "files.delete_source_files is set together with {}; set only one of "
        "delete_source_files, move_source_files, rename_source_files (only "
        "move and rename go together)",
        f.MoveSourceFiles && f.RenameSourceFiles
            ? "files.move_source_files and files.rename_source_files"
        : f.MoveSourceFiles ? "files.move_source_files"
                            : "files.rename_source_files"));
  }
  if (!f.Rename.empty() && !f.RenameSourceFiles) {
    return Error(
        "files.rename is set but files.rename_source_files is not; set "
        "rename_source_files to true to rename the files after sending");
  }
  if (!f.Destination.empty() && !f.MoveSourceFiles) {
    return Error(
        "files.destination is set but files.move_source_files is not; set "
        "move_source_files to true to move the files after sending");
  }
  return {};
}

Error CheckDisposal(const Files& f) {
  if (Error e = CheckIntent(f)) return e;
  // With delete set, CheckIntent has already ruled out move and rename, so nothing is left to
  // check.
  if (f.DeleteSourceFiles) return {};
  if (f.MoveSourceFiles) {
    if (f.Destination.empty()) {
      return Error(
          "files.move_source_files is set but files.destination is empty");
    }
    // The destination may hold only date placeholders.
    if (Error e = CheckPlaceholders("files.destination", f.Destination,
                                    kDatePlaceholders)) {
      return e;
    }
  }
  if (f.RenameSourceFiles) {
    if (f.Rename.empty()) {
      return Error(
          "files.rename_source_files is set but files.rename is empty");
    }
    // A copy, because the rename pattern may also hold the file-name placeholders.
    std::vector<std::string_view> known = kDatePlaceholders;
    known.insert(known.end(), kFileNamePlaceholders.begin(),
                 kFileNamePlaceholders.end());
    if (Error e = CheckPlaceholders("files.rename", f.Rename, known)) return e;
  }
  return {};
}

}  // namespace

Error CheckConfig(const appConfig& config) {
  // Disposal is checked only once the mail settings pass, so only the first error is ever
  // reported.
  if (Error e = CheckMail(config)) return e;
  return CheckDisposal(config.Files);
}

}  // namespace parcelo::app

#include "app/config_check.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/placeholders.h"

namespace parcelo::app {
namespace {

Error CheckPlaceholders(const char* key, const std::string& pattern,
                        const std::vector<std::string_view>& known) {
  std::vector<std::string> unknown = UnknownPlaceholders(pattern, known);
  if (unknown.empty()) return {};
  return Error(
      fmt::format("{} holds the unknown placeholder{} {}; it may hold "
                  "{}",
                  key, unknown.size() == 1 ? "" : "s", fmt::join(unknown, ", "),
                  fmt::join(known, ", ")));
}

Error CheckMail(const appConfig& c) {
  if (c.Mail.From.empty()) return Error("mail.from is empty");
  if (c.Mail.To.empty() && c.Mail.Copy.empty() && c.Mail.BlindCopy.empty()) {
    return Error("mail.to, mail.copy and mail.blind_copy are all empty");
  }
  if (c.SMTP.Host.empty()) return Error("smtp.host is not set");
  if (c.SMTP.Port == 0) {
    return Error(
        "smtp.port is not set; usually 465 with ssl, 587 with tls, 25 for a "
        "local relay");
  }
  return {};
}

Error CheckDisposal(const Files& f) {
  // Deleting wins: the other two are not looked at.
  if (f.DeleteSourceFiles) return {};
  if (f.MoveSourceFiles) {
    if (f.Destination.empty()) {
      return Error(
          "files.move_source_files is set but files.destination is empty");
    }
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
    std::vector<std::string_view> known = kDatePlaceholders;
    known.insert(known.end(), kFileNamePlaceholders.begin(),
                 kFileNamePlaceholders.end());
    if (Error e = CheckPlaceholders("files.rename", f.Rename, known)) return e;
  }
  return {};
}

}  // namespace

Error CheckConfig(const appConfig& config) {
  if (Error e = CheckMail(config)) return e;
  return CheckDisposal(config.Files);
}

}  // namespace parcelo::app

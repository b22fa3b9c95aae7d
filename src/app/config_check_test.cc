/*
 * Checks CheckConfig against a table of cases. Each case starts from the passing configuration
 * that Sound() builds, applies one change, and compares the message of the returned Error with the
 * expected text. An empty expected text means the configuration must pass. The cases cover the
 * sender, the recipients across to, copy and blind copy, sign-in, host and port, and the file
 * disposal switches together with their targets and placeholders.
 */
#include "app/config_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace parcelo::app {
namespace {

// The date placeholders in the order both placeholder messages list them. The rename list goes on
// with the two file-name placeholders; the destination list stops here.
constexpr char kDates[] = "{year}, {month}, {day}, {hour}, {minute}, {second}";

// A configuration that passes: every case changes one thing.
appConfig Sound() {
  // Only host, port, sender, one recipient and the source folder are set. Every disposal case
  // therefore has to turn its own switch on before anything about files is reported.
  appConfig c;
  c.SMTP.Host = "mail.example.com";
  c.SMTP.Port = 587;
  c.Mail.From = "robot@example.com";
  c.Mail.To = {"office@example.com"};
  c.Files.Source = "outbox";
  return c;
}

// Each change leaves everything else as Sound() set it. Since CheckConfig reports only the first
// mistake it finds, each row expects the message for the one thing it changed.
TEST(CheckConfigTest, CatchesWhatWouldGoWrongAfterSending) {
  struct Case {
    const char* name;
    std::function<void(appConfig&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"sound", [](appConfig&) {}, ""},
      {"empty from", [](appConfig& c) { c.Mail.From = ""; },
       "mail.from is empty"},
      {"no recipient", [](appConfig& c) { c.Mail.To.clear(); },
       "mail.to, mail.copy and mail.blind_copy are all empty"},
      {"copy alone",
       [](appConfig& c) {
         // Recipients in copy alone satisfy the recipient rule, because the check only needs one
         // of the three lists to be non-empty.
         c.Mail.To.clear();
         c.Mail.Copy = {"a@example.com"};
       },
       ""},
      {"blind copy alone",
       [](appConfig& c) {
         c.Mail.To.clear();
         c.Mail.BlindCopy = {"a@example.com"};
       },
       ""},
      {"display names",
       [](appConfig& c) {
         // A display name before an angle-bracketed address passes, even one quoted around a
         // comma.
         c.Mail.From = "Robot <robot@example.com>";
         c.Mail.Copy = {"\"Smith, Anna\" <anna@example.com>"};
       },
       ""},
      {"recipient that is no address",
       [](appConfig& c) {
         // Each list entry is checked on its own. Here the first entry passes, the second fails
         // for lacking an @, and the message quotes only that entry.
         c.Mail.Copy = {"a@example.com", "office"};
       },
       "mail.copy \"office\" is not an e-mail address: it has no \"@\""},
      {"user name without password",
       [](appConfig& c) { c.SMTP.Username = "robot"; },
       "smtp.username is set without a password: set smtp.password, "
       "smtp.password_file or smtp.oauth2, or remove smtp.username if the "
       "server takes mail without a sign-in"},
      {"user name with a password file",
       [](appConfig& c) {
         c.SMTP.Username = "robot";
         // PasswordFile sits on the configuration itself, not under SMTP, yet it still counts as
         // the password that a username needs.
         c.PasswordFile = "pw";
       },
       ""},
      {"no host", [](appConfig& c) { c.SMTP.Host = ""; },
       "smtp.host is not set"},
      {"no port", [](appConfig& c) { c.SMTP.Port = 0; },
       "smtp.port is not set; usually 465 with ssl, 587 with tls, 25 for a "
       "local relay"},
      {"move without destination",
       [](appConfig& c) { c.Files.MoveSourceFiles = true; },
       "files.move_source_files is set but files.destination is empty"},
      {"rename without pattern",
       [](appConfig& c) { c.Files.RenameSourceFiles = true; },
       "files.rename_source_files is set but files.rename is empty"},
      {"unknown placeholders in rename",
       [](appConfig& c) {
         c.Files.RenameSourceFiles = true;
         // {date} appears twice but is named once. Unknown names are reported in the order first
         // seen: filename, date, ext.
         c.Files.Rename = "{filename}_{date}{ext}-{date}";
       },
       std::string("files.rename holds the unknown placeholders {filename}, "
                   "{date}, {ext}; it may hold ") +
           kDates + ", {orig_filename}, {orig_fileext}"},
      {"letter case counts",
       [](appConfig& c) {
         c.Files.RenameSourceFiles = true;
         // Placeholder names are case-sensitive: {Year} is unknown even though {year} is allowed.
         c.Files.Rename = "{Year}{orig_fileext}";
       },
       std::string("files.rename holds the unknown placeholder {Year}; it may "
                   "hold ") +
           kDates + ", {orig_filename}, {orig_fileext}"},
      {"file-name placeholder in destination",
       [](appConfig& c) {
         c.Files.MoveSourceFiles = true;
         // The destination takes only date placeholders; the file-name placeholders are allowed
         // only in rename.
         c.Files.Destination = "archive/{orig_filename}";
       },
       std::string("files.destination holds the unknown placeholder "
                   "{orig_filename}; it may hold ") +
           kDates},
      {"braces that are no placeholder",
       [](appConfig& c) {
         c.Files.MoveSourceFiles = c.Files.RenameSourceFiles = true;
         // An empty pair of braces, a name with a space, an unclosed brace and {-} are all taken
         // as plain text, not placeholders. The doubled braces around {orig_filename} hold a known
         // placeholder, so this row passes.
         c.Files.Destination = "a/{}/{x y}/{year";
         c.Files.Rename = "{{orig_filename}}{-}{orig_fileext}";
       },
       ""},
      {"destination without its switch",
       [](appConfig& c) {
         c.Files.RenameSourceFiles = true;
         c.Files.Rename = "{orig_filename}";
         // A target set while its switch is off is an error too. Here the rename checks pass, so
         // the stray destination is what gets reported.
         c.Files.Destination = "archive";
       },
       "files.destination is set but files.move_source_files is not; set "
       "move_source_files to true to move the files after sending"},
      {"rename without its switch",
       [](appConfig& c) {
         c.Files.MoveSourceFiles = true;
         c.Files.Destination = "arch";
         c.Files.Rename = "{orig_filename}.sent{orig_fileext}";
       },
       "files.rename is set but files.rename_source_files is not; set "
       "rename_source_files to true to rename the files after sending"},
      {"delete with move",
       [](appConfig& c) {
         // Delete excludes both move and rename, and the message lists each switch that is set
         // along with delete.
         c.Files.DeleteSourceFiles = c.Files.MoveSourceFiles = true;
         c.Files.Destination = "arch";
       },
       "files.delete_source_files is set together with "
       "files.move_source_files; set only one of delete_source_files, "
       "move_source_files, rename_source_files (only move and rename go "
       "together)"},
      {"delete with move and rename",
       [](appConfig& c) {
         c.Files.DeleteSourceFiles = true;
         c.Files.MoveSourceFiles = c.Files.RenameSourceFiles = true;
         c.Files.Destination = "arch";
         c.Files.Rename = "{orig_filename}";
       },
       "files.delete_source_files is set together with "
       "files.move_source_files and files.rename_source_files; set only one "
       "of delete_source_files, move_source_files, rename_source_files (only "
       "move and rename go together)"},
  };
  // A fresh Sound() for each row keeps one row's change from leaking into the next.
  for (const Case& c : cases) {
    appConfig config = Sound();
    c.change(config);
    // A passing row expects an empty message; the row name marks which case failed.
    EXPECT_EQ(CheckConfig(config).message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace parcelo::app

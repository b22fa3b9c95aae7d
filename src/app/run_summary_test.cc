/*
 * Checks SummaryLine against a table of runs and FormatBytes at its unit boundaries. Each case
 * starts from a config that deletes files matching "\.pdf$" in "outbox" and mails them to one To
 * and one BlindCopy address, and from the report that Sent() builds for three files of 1258291
 * bytes in one mail. The case's setup then changes the report, the config or both, and the whole
 * line is compared. kThrough holds the middle that every sent line shares, so a change to
 * recipient counting or connection wording shows in every sent case at once.
 */
#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/support/param_name.h"

namespace parcelo::app {
namespace {

// A report of a run that sent every file it matched. Entries is files plus 2 so that the listing
// holds more than the matches, and a send time of 0.8449 s appears as "0.84 s" in kThrough, so the
// time is shown with two decimals.
RunReport Sent(std::size_t files, std::uint64_t bytes, int mails) {
  RunReport r;
  r.listed = true;
  r.entries = files + 2;
  r.matched = r.picked = r.sent_files = files;
  r.sent_bytes = bytes;
  r.sent_mails = r.planned_mails = mails;
  r.connection = {"mail.example.com:587", "STARTTLS", "TLSv1.3", "XOAUTH2"};
  r.send_seconds = 0.8449;
  return r;
}

struct Case {
  std::string name;
  std::function<void(RunReport&, appConfig&)> setup;
  std::string want;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SummaryLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(SummaryLineTest, SaysWhatTheRunDid) {
  appConfig config;
  config.Mail.To = {"a@example.com"};
  config.Mail.BlindCopy = {"b@example.com"};
  config.Files.Source = "outbox";
  config.Files.SourceRegex = "\\.pdf$";
  config.Files.DeleteSourceFiles = true;
  // 1258291 bytes divided by 1048576 is about 1.19999, which the sent lines show as "1.2 MiB".
  RunReport r = Sent(3, 1258291, 1);
  GetParam().setup(r, config);
  EXPECT_EQ(SummaryLine(r, config), GetParam().want);
}

// "2 recipients" counts the one To address and the one BlindCopy address together.
const char kThrough[] =
    "to 2 recipients through mail.example.com:587 (STARTTLS, TLSv1.3, "
    "XOAUTH2) in 0.84 s; ";

INSTANTIATE_TEST_SUITE_P(
    Runs, SummaryLineTest,
    ::testing::Values(
        Case{"Deleted", [](RunReport&, appConfig&) {},
             std::string("Sent 3 files (1.2 MiB) in 1 mail ") + kThrough +
                 "deleted"},
        Case{"MovedAndSplit",
             [](RunReport& r, appConfig& c) {
               c.Files.DeleteSourceFiles = false;
               c.Files.MoveSourceFiles = true;
               r.folder = "archive/2026/12/15";
               r.sent_mails = r.planned_mails = 3;
             },
             std::string("Sent 3 files (1.2 MiB) in 3 mails ") + kThrough +
                 "moved to \"archive/2026/12/15\""},
        Case{"RenamedOneFileSmall",
             [](RunReport& r, appConfig& c) {
               c.Files.DeleteSourceFiles = false;
               c.Files.RenameSourceFiles = true;
               r = Sent(1, 512, 1);
             },
             std::string("Sent 1 file (512 bytes) in 1 mail ") + kThrough +
                 "renamed"},
        Case{"SomeMailsAndSomeFilesLeftAndNotDisposed",
             [](RunReport& r, appConfig& c) {
               // One of two mails sent, and 1 file not disposed, gives "except 1 file". Then 2
               // young files plus 1 over the budget gives "3 more matching files". MinAgeSeconds
               // supplies the "60 s".
               c.Files.MinAgeSeconds = 60;
               r.sent_mails = 1;
               r.planned_mails = 2;
               r.not_disposed = 1;
               r.left_young = 2;
               r.left_budget = 1;
             },
             std::string("Sent 3 files (1.2 MiB) in 1 of 2 mails ") + kThrough +
                 "deleted, except 1 file (see above); 3 more matching files "
                 "left for a later run (2 modified less than 60 s ago, 1 over "
                 "the open-file budget)"},
        Case{"NothingMatches",
             [](RunReport& r, appConfig&) {
               // A fresh report clears the counts that Sent() filled in, so only the listing is
               // left: 12 entries and no match, and the line names the folder and the filter.
               r = RunReport();
               r.listed = true;
               r.entries = 12;
             },
             "No file in \"outbox\" matches \"\\.pdf$\" (12 entries listed); "
             "nothing to send"},
        Case{"OneEntryAndAQuoteInTheFilter",
             [](RunReport& r, appConfig& c) {
               r = RunReport();
               r.listed = true;
               r.entries = 1;
               // A filter holding a double quote is shown escaped inside the quotes, so the line
               // reads \"x between them.
               c.Files.SourceRegex = "\"x";
             },
             "No file in \"outbox\" matches \"\\\"x\" (1 entry listed); "
             "nothing to send"},
        Case{"AllLeftForLater",
             [](RunReport& r, appConfig& c) {
               // Young 2, budget 1 and written 1 add up to all 4 matched files, so the line says
               // "all left for a later run".
               c.Files.MinAgeSeconds = 60;
               r = RunReport();
               r.listed = true;
               r.entries = 5;
               r.matched = 4;
               r.left_young = 2;
               r.left_budget = 1;
               r.left_written = 1;
             },
             "4 files in \"outbox\" match \"\\.pdf$\", all left for a later "
             "run (2 modified less than 60 s ago, 1 over the open-file "
             "budget, 1 open for writing by another program); nothing to "
             "send"},
        Case{"TheOneMatchLeftForLater",
             [](RunReport& r, appConfig&) {
               // With a single match the line uses the singular "matches" and drops "all".
               r = RunReport();
               r.listed = true;
               r.entries = 2;
               r.matched = 1;
               r.left_written = 1;
             },
             "1 file in \"outbox\" matches \"\\.pdf$\", left for a later run "
             "(1 open for writing by another program); nothing to send"},
        Case{"SendFailed",
             [](RunReport& r, appConfig&) { r.sent_mails = r.sent_files = 0; },
             "Sent nothing; 3 matching files stay in \"outbox\""},
        Case{"NotListed", [](RunReport& r, appConfig&) { r = RunReport(); },
             "Sent nothing"}),
    testing::ParamName());

// Below 1024 the count is shown in bytes, with "byte" only for exactly 1. For 6000 the value is
// 6000/1024, about 5.86, which shows as 5.9 KiB. 5 << 30 is exactly 5 GiB.
TEST(FormatBytesTest, PicksTheUnit) {
  EXPECT_EQ(FormatBytes(0), "0 bytes");
  EXPECT_EQ(FormatBytes(1), "1 byte");
  EXPECT_EQ(FormatBytes(1023), "1023 bytes");
  EXPECT_EQ(FormatBytes(1024), "1.0 KiB");
  EXPECT_EQ(FormatBytes(6000), "5.9 KiB");
  EXPECT_EQ(FormatBytes(1258291), "1.2 MiB");
  EXPECT_EQ(FormatBytes(5ull << 30), "5.0 GiB");
}

}  // namespace
}  // namespace parcelo::app

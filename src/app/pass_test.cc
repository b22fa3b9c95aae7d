/*
 * Tests the pass end to end against a real temporary folder. Each test writes source files into
 * "out" below it, sets the Files configuration and calls app_.run(), or app_.check() for a
 * rehearsal. It then checks the outcome, what the fake mail client was handed, the folder tree
 * afterwards and the log lines, where the temporary folder reads $T. File system wrappers override
 * single calls (rename, remove, sync, writer probe, writable check) to stage one failure each, and
 * FakeInterrupts raises signals at chosen points. The clock is pinned to one instant, so date
 * placeholders fill to fixed names.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/app_state.h"
#include "base/interrupt.h"
#include "tests/fakes/fake_client.h"
#include "tests/fakes/fake_interrupts.h"
#include "tests/fakes/file_system_wrapper.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/param_name.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/temp_dir.h"

namespace parcelo::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Thursday, 7 March 2024, 09:05:03 in the zone the tests set (UTC).
std::time_t DisposalInstant() {
  // Value-initialised, so the fields not set below (day of week, daylight flag) are zero; timegm
  // reads the fields as UTC and ignores the process's zone.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are 2024 and March.
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  return timegm(&tm);
}

// Opens in append mode, so the file grows past the size the pass saw when it opened it; tests use
// this to make a file differ from what was sent.
void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// Base fixture for every pass test here; the parameterised suites derive from it so they share the
// pinned clock and the helpers below.
class PassTest : public testing::PassFixture {
 protected:
  PassTest() {
    // Every reading returns the same instant, so {year}{month}{day} always fill to 20240307 and
    // {hour}{minute}{second} to 090503; tests that count or shift readings install their own
    // clock.
    app_.env.clock = [] { return DisposalInstant(); };
  }

  // A filter that picks exactly `names`, so that a new name given in the
  // source folder is not picked again.
  void PickOnly(const std::vector<const char*>& names) {
    // Builds an anchored alternation of the escaped names: {"a.txt", "b.pdf"} gives
    // "^(?:a\.txt|b\.pdf)$". A new name such as "a_20240307.txt" then matches nothing, so the
    // disposal loop check does not refuse a rename in place.
    std::string filter;
    for (const char* n : names) {
      filter += (filter.empty() ? "" : "|") + RE2::QuoteMeta(n);
    }
    app_.config.Files.SourceRegex = "^(?:" + filter + ")$";
  }

  // Parses the configured filter before the run and expects no error back, so a bad pattern fails
  // here and not as a pass outcome; check() runs are preceded by the same call in the rehearsal
  // tests.
  PassOutcome Run() {
    const RE2* re = nullptr;
    EXPECT_FALSE(app_.config.getFilesSourceRegex(&re));
    return app_.run();
  }
};

// The filter "txt" is a partial match, so it picks every name holding "txt" anywhere, including
// "txt.txt.txt", and leaves out only "skip.pdf". The listing order is byte order: digits, then
// upper case, then '_', then lower case, so "10.txt" precedes "9.txt" and "B.txt" precedes
// "_x.txt".
TEST_F(PassTest, PicksNonFoldersInByteOrderThroughTheFilter) {
  // Each source file is written with its own name as its content, which the attachment checks
  // below rely on.
  Files({"9.txt", "10.txt", "B.txt", "a.txt", "_x.txt", "skip.pdf",
         "txt.txt.txt"});
  // A folder whose name matches is still skipped, as Pick drops every entry marked as a folder
  // before the filter.
  fs::create_directories(dir_ / "out/dir.txt");
  // A link to a regular file is listed, matched and opened through to its target.
  fs::create_symlink(dir_ / "out/a.txt", dir_ / "out/link.txt");
  app_.config.Files.SourceRegex = "txt";

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 1);
  EXPECT_THAT(SentNames(), ElementsAre("10.txt", "9.txt", "B.txt", "_x.txt",
                                       "a.txt", "link.txt", "txt.txt.txt"));
  EXPECT_EQ(client_->attachments[0].content, "10.txt");
  EXPECT_EQ(client_->attachments[5].content, "a.txt");  // the link's target
  EXPECT_EQ(client_->last_mail, &app_.config.Mail);
  // Only the search line and one match line per picked file appear: no disposal is configured, so
  // nothing is logged after the send.
  EXPECT_THAT(
      Log(),
      ElementsAre(
          "[debug] main.app.run: Searching for source files in folder "
          "\"$T/out\"",
          "[debug] main.app.run: Source file \"10.txt\" matches filter",
          "[debug] main.app.run: Source file \"9.txt\" matches filter",
          "[debug] main.app.run: Source file \"B.txt\" matches filter",
          "[debug] main.app.run: Source file \"_x.txt\" matches filter",
          "[debug] main.app.run: Source file \"a.txt\" matches filter",
          "[debug] main.app.run: Source file \"link.txt\" matches filter",
          "[debug] main.app.run: Source file \"txt.txt.txt\" matches filter"));
}

// With nothing picked and SendWithoutFiles off, Send returns before the client is called and the
// outcome is kOk; the folder of that name is not a candidate.
TEST_F(PassTest, NothingPickedSendsNothingUnlessConfigured) {
  fs::create_directories(dir_ / "out/only-folders.pdf");
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  // One line: the search line alone, as a folder gives no match line.
  EXPECT_EQ(Log().size(), 1u);

  // Now the client is called with no attachments; the delete setting has nothing to act on because
  // DisposeAll walks only picked files, so the folder stays.
  app_.config.SendWithoutFiles = true;
  app_.config.Files.DeleteSourceFiles = true;
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 1);
  EXPECT_THAT(client_->attachments, IsEmpty());
  EXPECT_THAT(Tree(), ElementsAre("out/only-folders.pdf"));
}

// OpenAll returns at the first open that fails, before LeaveTheYoung, the plan and the send, so
// even SendWithoutFiles sends no mail and no file is deleted.
TEST_F(PassTest, FailedOpenSendsNothingAndKeepsEveryFile) {
  for (bool without_files : {false, true}) {
    SCOPED_TRACE(without_files);
    Files({"a", "c"});
    // A dangling link is listed and matched like a file, but opening it fails with "No such file
    // or directory".
    fs::remove(dir_ / "out/b");
    fs::create_symlink(dir_ / "gone", dir_ / "out/b");
    app_.config.SendWithoutFiles = without_files;
    app_.config.Files.DeleteSourceFiles = true;
    // Reset per iteration so the zero below counts only this iteration's calls.
    client_->calls = 0;

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(client_->calls, 0);
    EXPECT_THAT(Tree(), ElementsAre("out/a", "out/b", "out/c"));
    EXPECT_EQ(Log().back(),
              "[error] Could not open source file \"b\": open $T/out/b: No "
              "such file or directory");
    // Nothing else may hold the first file open.
    out_ = StringWriter();
  }
}

// The client fails before any mail is answered, so delivered_mails is 0 and PickSendDispose
// returns kFailed before DisposeAll: both files stay although deletion is on.
TEST_F(PassTest, FailedSendKeepsEveryFile) {
  Files({"a.pdf", "b.pdf"});
  app_.config.Files.DeleteSourceFiles = true;
  client_->fail = "SMTP dial error: dial tcp: missing address";
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre("out/a.pdf", "out/b.pdf"));
  EXPECT_EQ(Log().back(),
            "[error] Failed to send mail: SMTP dial error: dial tcp: missing "
            "address");
}

// Files shared among several mails: only the files of the mails the server
// took, in a session that ended with 221, are disposed of; the others stay
// for the next run.
struct SplitCase {
  const char* name;
  std::vector<int> plan;  // the mail of a, b, c and d; 0 for none
  // How many of the planned mails the fake server answered; with plan {1, 1, 2, 3} and 1 answered,
  // only a and b went through.
  int answered;
  bool ended;
  std::string fail;
  std::vector<smtp::Delivery::TooLarge> too_large;
  bool change_a;  // a grows after it was read
  PassOutcome outcome;
  std::vector<std::string> tree;
  std::vector<std::string> log;  // the lines after the pick
};

// Lets the test framework print a case by its name alone in failure messages, instead of dumping
// every vector.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The split cases run with the fixture's pinned clock and helpers, parameterised by SplitCase.
class SplitTest : public PassTest,
                  public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, DisposesOfTheFilesOfTheMailsTaken) {
  const SplitCase& c = GetParam();
  Files({"a", "b", "c", "d"});
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";
  client_->plan = c.plan;
  client_->answered = c.answered;
  client_->ended = c.ended;
  client_->fail = c.fail;
  client_->too_large = c.too_large;
  if (c.change_a) {
    // The append comes after the sender has read a, so a's identity no longer matches what was
    // opened and Unchanged keeps it.
    client_->after_read = [this] { Append(dir_ / "out/a", "more"); };
  }

  EXPECT_EQ(Run(), c.outcome);
  EXPECT_THAT(Tree(), ElementsAreArray(c.tree));
  std::vector<std::string> log = Log();
  // Drops the search line and the four match lines for a to d, leaving only what follows the pick.
  log.erase(log.begin(), log.begin() + 5);
  EXPECT_THAT(log, ElementsAreArray(c.log));
}

// FailedMail prints " answered+1 of mails": 1 answered of 3 gives " 2 of 3", 2 of 3 gives " 3 of
// 3", and 2 answered of 2 gives nothing. Where the session did not end, nothing is moved and the
// accepted-mail record stays in out for the next run. A file too large for any mail makes
// ReportTooLarge return false, so the pass fails even when every other file was moved. With every
// file too large no mail is delivered, and all_fit alone fails the pass.
INSTANTIATE_TEST_SUITE_P(
    Mails, SplitTest,
    ::testing::Values(
        SplitCase{"every mail taken",
                  {1, 1, 2, 3},
                  3,
                  true,
                  "",
                  {},
                  false,
                  PassOutcome::kOk,
                  {"arch/a", "arch/b", "arch/c", "arch/d", "out"},
                  {"[debug] main.app.run: Moving source file \"a\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"b\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"c\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"d\" to "
                   "destination \"$T/arch\""}},
        SplitCase{"the second of three refused",
                  {1, 1, 2, 3},
                  1,
                  true,
                  "554 5.6.0 spam",
                  {},
                  false,
                  PassOutcome::kFailed,
                  {"arch/a", "arch/b", "out/c", "out/d"},
                  {"[error] Failed to send mail 2 of 3: 554 5.6.0 spam",
                   "[debug] main.app.run: Moving source file \"a\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"b\" to "
                   "destination \"$T/arch\""}},
        SplitCase{"the session broke in the third",
                  {1, 1, 2, 3},
                  2,
                  false,
                  "EOF",
                  {},
                  false,
                  PassOutcome::kFailed,
                  // The next run disposes of what the server took.
                  {"out/.parcelo-accepted-mail.json", "out/a", "out/b", "out/c",
                   "out/d"},
                  {"[error] Failed to send mail 3 of 3: EOF"}},
        SplitCase{"no 221 after every mail was taken",
                  {1, 2, 2, 2},
                  2,
                  false,
                  "EOF",
                  {},
                  false,
                  PassOutcome::kFailed,
                  // The next run disposes of what the server took.
                  {"out/.parcelo-accepted-mail.json", "out/a", "out/b", "out/c",
                   "out/d"},
                  {"[error] Failed to send mail: EOF"}},
        SplitCase{"a file too large alone",
                  {1, 0, 1, 2},
                  2,
                  true,
                  "",
                  {{1, 9000, 5000}},
                  false,
                  PassOutcome::kFailed,
                  {"arch/a", "arch/c", "arch/d", "out/b"},
                  {"[error] Source file \"b\" is too large to mail: 9000 "
                   "bytes as a message, limit 5000 bytes; kept",
                   "[debug] main.app.run: Moving source file \"a\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"c\" to "
                   "destination \"$T/arch\"",
                   "[debug] main.app.run: Moving source file \"d\" to "
                   "destination \"$T/arch\""}},
        SplitCase{"every file too large",
                  {0, 0, 0, 0},
                  0,
                  true,
                  "",
                  {{0, 6000, 5000},
                   {1, 9000, 5000},
                   {2, 5001, 5000},
                   {3, 7000, 5000}},
                  false,
                  PassOutcome::kFailed,
                  {"out/a", "out/b", "out/c", "out/d"},
                  {"[error] Source file \"a\" is too large to mail: 6000 "
                   "bytes as a message, limit 5000 bytes; kept",
                   "[error] Source file \"b\" is too large to mail: 9000 "
                   "bytes as a message, limit 5000 bytes; kept",
                   "[error] Source file \"c\" is too large to mail: 5001 "
                   "bytes as a message, limit 5000 bytes; kept",
                   "[error] Source file \"d\" is too large to mail: 7000 "
                   "bytes as a message, limit 5000 bytes; kept"}},
        SplitCase{"a changed file of a taken mail",
                  {1, 1, 2, 2},
                  1,
                  true,
                  "554 5.6.0 spam",
                  {},
                  true,
                  PassOutcome::kFailed,
                  {"arch/b", "out/a", "out/c", "out/d"},
                  {"[error] Failed to send mail 2 of 2: 554 5.6.0 spam",
                   "[warning] Source file \"a\" changed while it was being "
                   "sent; kept",
                   "[debug] main.app.run: Moving source file \"b\" to "
                   "destination \"$T/arch\""}}),
    testing::ParamName());

// An empty source path fails the listing with "not found"; the lock attempt on it does not stop
// the pass, since LockSource ends it only on kBusy, so the listing's error is what the log shows.
TEST_F(PassTest, ListingFailureEndsThePass) {
  app_.config.Files.Source = "";
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(
      Log(),
      ElementsAre(
          "[debug] main.app.run: Searching for source files in folder \"\"",
          "[error] Could not read source directory: open : No such file or "
          "directory"));
}

struct DisposalCase {
  const char* name;
  bool del, move, rename;
  std::string destination;  // below $T
  std::string pattern;
  std::vector<const char*> files;
  std::vector<std::string> tree;  // afterwards, below $T
  std::vector<std::string> log;   // the lines after the pick
  // Files that stand before the pass, below $T, with their content.
  std::vector<std::pair<std::string, std::string>> existing = {};
};

void PrintTo(const DisposalCase& c, std::ostream* os) { *os << c.name; }

class DisposalTest : public PassTest,
                     public ::testing::WithParamInterface<DisposalCase> {};

// One parameterised test for each kind of disposal: it checks the folder tree afterwards and the
// log lines that follow the pick.
TEST_P(DisposalTest, DisposesAfterSuccess) {
  const DisposalCase& c = GetParam();
  // Each name is written into out with its own name as content; the files are then picked by
  // PickOnly, so a renamed file in out is not picked again.
  for (const char* f : c.files) Files({f});
  PickOnly(c.files);
  app_.config.Files.DeleteSourceFiles = c.del;
  app_.config.Files.MoveSourceFiles = c.move;
  app_.config.Files.RenameSourceFiles = c.rename;
  app_.config.Files.Destination =
      c.destination.empty() ? "" : dir_ / c.destination;
  app_.config.Files.Rename = c.pattern;
  for (const auto& [path, content] : c.existing) dir_.Write(path, content);

  // A file that could not be disposed of will be mailed again: the run fails.
  bool warned = std::any_of(c.log.begin(), c.log.end(), [](const auto& l) {
    // rfind with start position 0 only matches at the front, so this is a starts-with test on
    // "[warning]".
    return l.rfind("[warning]", 0) == 0;
  });
  EXPECT_EQ(Run(), warned ? PassOutcome::kFailed : PassOutcome::kOk);
  EXPECT_THAT(Tree(), ElementsAreArray(c.tree));
  std::vector<std::string> log = Log();
  // Drops the search line and one match line per file.
  log.erase(log.begin(), log.begin() + 1 + c.files.size());
  EXPECT_THAT(log, ElementsAreArray(c.log));
}

// Dispose tests DeleteSourceFiles first and PlanDisposal returns early for it, so "delete wins"
// ignores the destination and the pattern. The rename expectations show how a name splits:
// "a.tar.gz" keeps "a.tar" with ".gz", ".profile" has an empty name part, "x." keeps the lone dot,
// and "README" has no extension. Placeholders in the file's own name, like "{year}" in
// "x{year}.txt", stay literal. Disposals run in picked order, which is byte order, so ".profile"
// comes before "README".
INSTANTIATE_TEST_SUITE_P(
    Kinds, DisposalTest,
    ::testing::Values(
        DisposalCase{"delete wins",
                     true,
                     true,
                     true,
                     "arch",
                     "x",
                     {"a.txt", "b.txt"},
                     {"out"},
                     {"[debug] main.app.run: Deleting source file \"a.txt\"",
                      "[debug] main.app.run: Deleting source file \"b.txt\""}},
        DisposalCase{
            "rename in place",
            false,
            false,
            true,
            "",
            "{orig_filename}_{year}{month}{day}{orig_fileext}",
            {"report.pdf", "README", "a.tar.gz", ".profile", "x."},
            {"out/README_20240307", "out/_20240307.profile",
             "out/a.tar_20240307.gz", "out/report_20240307.pdf",
             "out/x_20240307."},
            {"[debug] main.app.run: Renaming source file \".profile\" "
             "to \"_20240307.profile\"",
             "[debug] main.app.run: Renaming source file \"README\" "
             "to \"README_20240307\"",
             "[debug] main.app.run: Renaming source file \"a.tar.gz\" "
             "to \"a.tar_20240307.gz\"",
             "[debug] main.app.run: Renaming source file \"report.pdf\" "
             "to \"report_20240307.pdf\"",
             "[debug] main.app.run: Renaming source file \"x.\" "
             "to \"x_20240307.\""}},
        DisposalCase{"own text is never replaced",
                     false,
                     false,
                     true,
                     "",
                     "{orig_filename}-{year}{orig_fileext}",
                     {"x{year}.txt"},
                     {"out/x{year}-2024.txt"},
                     {"[debug] main.app.run: Renaming source file "
                      "\"x{year}.txt\" to \"x{year}-2024.txt\""}},
        DisposalCase{"move and rename",
                     false,
                     true,
                     true,
                     "archive/{year}/{month}",
                     "{orig_filename}_{year}{month}{day}{orig_fileext}",
                     {"report.pdf"},
                     {"archive/2024/03/report_20240307.pdf", "out"},
                     {"[debug] main.app.run: Moving source file \"report.pdf\" "
                      "to destination \"$T/archive/2024/03\", renaming to "
                      "\"report_20240307.pdf\""}},
        DisposalCase{"move",
                     false,
                     true,
                     false,
                     "archive/{year}{month}{day}-{hour}{minute}{second}",
                     "",
                     {"report.pdf"},
                     {"archive/20240307-090503/report.pdf", "out"},
                     {"[debug] main.app.run: Moving source file \"report.pdf\" "
                      "to destination \"$T/archive/20240307-090503\""}},
        DisposalCase{"no disposal",
                     false,
                     false,
                     false,
                     "arch",
                     "x",
                     {"a"},
                     {"out/a"},
                     {}}),
    testing::ParamName());

// The disposal is worked out before the mail goes out: a file that could
// not go where it should is never mailed, so it is not mailed again on
// every run.
struct PlanCase {
  const char* name;
  bool move, rename;
  std::string destination;  // below $T
  std::string pattern;
  std::vector<const char*> files;
  std::vector<std::pair<std::string, std::string>> existing;  // below $T
  std::string refused_folder;  // below $T: the file system refuses writes
  std::string line;
  const char* filter = nullptr;  // by default one that picks only `files`
};

// Prints only the case name in failure messages.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Refuses new entries in one folder, as a read-only mount or a folder of
// another owner does.
class ReadOnlyFolder : public testing::FileSystemWrapper {
 public:
  // Stands in for a file system that refuses new entries in one folder: only CheckWritableFolder
  // is overridden and all other calls pass through.
  explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {}
  Error CheckWritableFolder(const std::string& path) override {
    // Matches the whole path only, so only the folder CheckFolder is climbing at that moment is
    // refused.
    if (path == folder_) {
      return Error("cannot write in folder \"" + path +
                   "\": Read-only file system");
    }
    return FileSystemWrapper::CheckWritableFolder(path);
  }

 private:
  std::string folder_;
};

class PlanTest : public PassTest,
                 public ::testing::WithParamInterface<PlanCase> {};

// Every case must fail in PlanDisposal: the client is never called and the tree equals the
// snapshot, so the plan made no folder and moved or removed nothing.
TEST_P(PlanTest, FailsBeforeAnythingIsSent) {
  const PlanCase& c = GetParam();
  for (const char* f : c.files) Files({f});
  if (c.filter) {
    app_.config.Files.SourceRegex = c.filter;
  } else {
    PickOnly(c.files);
  }
  // The source folder under another name.
  fs::create_directory_symlink(dir_ / "out", dir_ / "link-to-out");
  for (const auto& [path, content] : c.existing) dir_.Write(path, content);
  app_.config.Files.MoveSourceFiles = c.move;
  app_.config.Files.RenameSourceFiles = c.rename;
  app_.config.Files.Destination = dir_ / c.destination;
  app_.config.Files.Rename = c.pattern;
  // An empty refused folder leaves every check to the real file system.
  ReadOnlyFolder read_only(c.refused_folder.empty() ? ""
                                                    : dir_ / c.refused_folder);
  app_.env.fs = &read_only;
  // Taken after the staged files and the link are made, so the comparison below covers only what
  // the pass itself does.
  const std::vector<std::string> before = Tree();

  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_EQ(Tree(), before);
  // The last line is PlanDisposal's error with "; nothing was sent" added by PickSendDispose.
  EXPECT_EQ(Log().back(), c.line);
}

// With the pattern "n{orig_fileext}", a.txt and c.txt both map to n.txt; the targets map holds
// a.txt first, so c.txt is refused. Only a move looks for a finished earlier move, so identical
// bytes at a rename's target are refused. An empty extension sends "a" to the source folder
// itself, which exists. For "arch/{year}/{month}", CheckFolder climbs past the missing levels to
// arch and gets its refusal there. A rename may not make folders, so a slash into a missing one
// fails. "out/." is the source folder under another spelling.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PlanTest,
    ::testing::Values(
        PlanCase{"two files one target",
                 false,
                 true,
                 "",
                 "n{orig_fileext}",
                 {"a.txt", "b.pdf", "c.txt"},
                 {},
                 "",
                 "[error] Cannot rename source file \"c.txt\" to "
                 "\"$T/out/n.txt\": \"a.txt\" goes there too; nothing was "
                 "sent"},
        PlanCase{"target exists",
                 true,
                 false,
                 "arch",
                 "",
                 {"a.txt", "b.txt"},
                 {{"arch/b.txt", "older"}},
                 "",
                 "[error] Cannot move source file \"b.txt\" to "
                 "\"$T/arch/b.txt\": the target already exists; nothing was "
                 "sent"},
        PlanCase{"target with the same size and other bytes",
                 true,
                 false,
                 "arch",
                 "",
                 {"b.txt"},
                 {{"arch/b.txt", "b.tx!"}},
                 "",
                 "[error] Cannot move source file \"b.txt\" to "
                 "\"$T/arch/b.txt\": the target already exists; nothing was "
                 "sent"},
        PlanCase{"the same bytes at the target of a rename in place",
                 false,
                 true,
                 "",
                 "{orig_filename}-x{orig_fileext}",
                 {"a.txt"},
                 {{"out/a-x.txt", "a.txt"}},
                 "",
                 "[error] Cannot rename source file \"a.txt\" to "
                 "\"$T/out/a-x.txt\": the target already exists; nothing was "
                 "sent"},
        PlanCase{"destination is the source folder",
                 true,
                 false,
                 "out",
                 "",
                 {"a.txt"},
                 {},
                 "",
                 "[error] Cannot move source file \"a.txt\" to "
                 "\"$T/out/a.txt\": the destination is the source folder; "
                 "nothing was sent"},
        PlanCase{"destination is the source folder by another name",
                 true,
                 false,
                 "link-to-out",
                 "",
                 {"a.txt"},
                 {},
                 "",
                 "[error] Cannot move source file \"a.txt\" to "
                 "\"$T/link-to-out/a.txt\": the destination is the source "
                 "folder; nothing was sent"},
        PlanCase{"new name is the old name",
                 false,
                 true,
                 "",
                 "{orig_filename}{orig_fileext}",
                 {"a.txt"},
                 {},
                 "",
                 "[error] Cannot rename source file \"a.txt\" to "
                 "\"$T/out/a.txt\": the new name is the old name; nothing was "
                 "sent"},
        PlanCase{"new name still picked",
                 false,
                 true,
                 "",
                 "{orig_filename}.sent{orig_fileext}",
                 {"a.pdf", "b.txt"},
                 {},
                 "",
                 "[error] Cannot rename source file \"a.pdf\" to "
                 "\"$T/out/a.sent.pdf\": files.source_regex \"\\\\.pdf$\" "
                 "still picks the new name \"a.sent.pdf\", so the file would "
                 "be mailed again on every run; nothing was sent",
                 "\\.pdf$"},
        PlanCase{
            "moved back under a name still picked",
            true,
            true,
            "out/.",
            "old-{orig_filename}{orig_fileext}",
            {"a.pdf"},
            {},
            "",
            "[error] Cannot move source file \"a.pdf\" to "
            "\"$T/out/old-a.pdf\": files.source_regex \"pdf\" still "
            "picks the new name \"old-a.pdf\", so the file would be mailed "
            "again on every run; nothing was sent",
            "pdf"},
        PlanCase{"target is the source folder itself",
                 false,
                 true,
                 "",
                 "{orig_fileext}",
                 {"a"},
                 {},
                 "",
                 "[error] Cannot rename source file \"a\" to \"$T/out\": the "
                 "target already exists; nothing was sent"},
        PlanCase{"destination not writable",
                 true,
                 false,
                 "arch/{year}/{month}",
                 "",
                 {"a.txt"},
                 {{"arch/keep", ""}},
                 "arch",
                 "[error] Cannot move source file \"a.txt\" to "
                 "\"$T/arch/2024/03/a.txt\": cannot write in folder "
                 "\"$T/arch\": Read-only file system; nothing was sent"},
        PlanCase{"source folder not writable",
                 false,
                 true,
                 "",
                 "{year}-{orig_filename}",
                 {"a.txt"},
                 {},
                 "out",
                 "[error] Cannot rename source file \"a.txt\" to "
                 "\"$T/out/2024-a\": cannot write in folder \"$T/out\": "
                 "Read-only file system; nothing was sent"},
        PlanCase{"a file where a folder should be",
                 true,
                 true,
                 "archive/{year}",
                 "n{orig_fileext}",
                 {"a"},
                 {{"archive", "a regular file"}},
                 "",
                 "[error] Cannot move source file \"a\" to "
                 "\"$T/archive/2024/n\": \"$T/archive\" is not a folder; "
                 "nothing was sent"},
        PlanCase{"slash into a missing folder",
                 false,
                 true,
                 "",
                 "{year}/{orig_filename}{orig_fileext}",
                 {"a"},
                 {},
                 "",
                 "[error] Cannot rename source file \"a\" to "
                 "\"$T/out/2024/a\": folder \"$T/out/2024\" does not exist; "
                 "nothing was sent"}),
    testing::ParamName());

// What changes between the plan and the disposal still fails the file
// with the disposal's own warning.
TEST_F(PassTest, DisposalFailsWhenTheWorldChangedAfterThePlan) {
  // Each case changes the file system after the sender read the file, once the plan has already
  // passed, so the failure comes from Dispose's own warning.
  struct Case {
    const char* name;
    std::function<void(const testing::TempDir&)> change;
    std::string warning;
  };
  std::vector<Case> cases = {
      {"target made meanwhile",
       [](const auto& d) { d.Write("arch/a.txt", "older"); },
       "[warning] Error moving source file \"a.txt\": rename $T/out/a.txt: "
       "File exists"},
      {"folder blocked meanwhile",
       [](const auto& d) { d.Write("arch", "a file"); },
       "[warning] Error creating folder \"$T/arch\": mkdir $T/arch: Not a "
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the archive left by the previous case, so each case starts from a missing destination
    // that the plan accepts.
    fs::remove_all(dir_ / "arch");
    Files({"a.txt"});
    app_.config.Files.MoveSourceFiles = true;
    app_.config.Files.Destination = dir_ / "arch";
    // The change runs after the read and before the disposal: a target file appears, or a file
    // blocks the destination folder so MakeFolders fails.
    client_->after_read = [&] { c.change(dir_); };
    out_ = StringWriter();

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    // The source keeps its content in both cases, as a failed move leaves it in place.
    EXPECT_EQ(dir_.Read("out/a.txt"), "a.txt");
    EXPECT_EQ(Log().back(), c.warning);
  }
}

// The run's own files are never mailed, nor disposed of.
TEST_F(PassTest, LeavesOutTheRunsOwnFiles) {
  // password.txt is a hard link to the password file, so it shares that file's device and inode;
  // FindOwn matches it by identity although its name and folder differ. The state file does not
  // exist yet, so OwnIdentities leaves it out and it matches nothing.
  Files({"a.txt", "config.json", "run.log"});
  dir_.Write("password", "pw");
  fs::create_hard_link(dir_ / "password", dir_ / "out/password.txt");
  app_.ownFiles = {{"configuration file", dir_ / "out/config.json"},
                   {"log file", dir_ / "out/run.log"},
                   {"password file", dir_ / "password"},
                   {"state file", dir_ / "not/there/yet"}};
  app_.config.Files.DeleteSourceFiles = true;

  // Only a.txt is sent and deleted; the run's own files are skipped before the match count, so
  // they are neither mailed nor deleted.
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("a.txt"));
  EXPECT_THAT(Tree(), ElementsAre("out/config.json", "out/password.txt",
                                  "out/run.log", "password"));
  EXPECT_THAT(
      Log(),
      ElementsAre(
          "[debug] main.app.run: Searching for source files in folder "
          "\"$T/out\"",
          "[debug] main.app.run: Source file \"a.txt\" matches filter",
          "[debug] main.Pass.Pick: Source file \"config.json\" is this run's "
          "configuration file; left out",
          "[debug] main.Pass.Pick: Source file \"password.txt\" is this run's "
          "password file; left out",
          "[debug] main.Pass.Pick: Source file \"run.log\" is this run's log "
          "file; left out",
          "[debug] main.app.run: Deleting source file \"a.txt\""));
}

// A folder with more files than can be held open drains run by run
// instead of failing on every run.
TEST_F(PassTest, PicksNoMoreFilesThanCanBeHeldOpen) {
  // Five files with a budget of two: Pick stops adding at two per run, and each run deletes what
  // it sent, so the next listing starts at the next files: a and b, then c and d, then e.
  Files({"a", "b", "c", "d", "e"});
  // The budget is read per run from this callback, so every run below is held to two open files.
  app_.openFileBudget = [] { return std::size_t{2}; };
  app_.config.Files.DeleteSourceFiles = true;
  std::vector<std::vector<std::string>> sent;
  for (int run = 0; run < 3; ++run) {
    out_ = StringWriter();
    EXPECT_EQ(Run(), PassOutcome::kOk);
    sent.push_back(SentNames());
    client_->attachments.clear();
    if (run == 0) {
      // The first run leaves three files (c, d and e) over the budget, so the left count in the
      // debug line is 3.
      EXPECT_THAT(Log(), ::testing::Contains(
                             "[debug] main.Pass.Pick: 3 more matching files "
                             "wait for the next run: at most 2 files can be "
                             "held open at once"));
    }
  }
  EXPECT_THAT(sent, ElementsAre(ElementsAre("a", "b"), ElementsAre("c", "d"),
                                ElementsAre("e")));
  EXPECT_THAT(Tree(), ElementsAre("out"));
}

// A run killed after its copy to another file system got the final name
// left the file in both places: the next run finishes that move instead of
// mailing the file again and failing to move it, run after run.
TEST_F(PassTest, FinishesAMoveThatAnEarlierRunCutShort) {
  // arch/a.txt holds exactly out/a.txt's bytes, so FindFinishedMove marks a.txt as moved before;
  // FinishInterruptedMoves removes the source and drops it from the pick, and only b.txt goes out.
  Files({"a.txt", "b.txt"});
  dir_.Write("arch/a.txt", "a.txt");
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("b.txt"));
  EXPECT_THAT(Tree(), ElementsAre("arch/a.txt", "arch/b.txt", "out"));
  EXPECT_THAT(Log(), ::testing::Contains(
                         "[warning] Source file \"a.txt\" was already in "
                         "\"$T/arch\" (an earlier run was interrupted); "
                         "removed from the source folder"));

  // When every picked file was such a leftover, the folder counts as empty.
  Files({"c.txt"});
  // c.txt is the only file picked and it is such a leftover, so the pick is empty after its source
  // is removed; Send returns without calling the client and the outcome is kOk.
  dir_.Write("arch/c.txt", "c.txt");
  client_->calls = 0;
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(),
              ElementsAre("arch/a.txt", "arch/b.txt", "arch/c.txt", "out"));
}

// Only a regular file with exactly the source's bytes is the copy of an
// interrupted move; every byte counts, not just the first read's worth.
TEST_F(PassTest, RecognisesOnlyAnExactCopy) {
  // 200 KiB of one byte, and a copy that differs only in its last byte, so a comparison that
  // stopped early would wrongly match.
  const std::string big(200 * 1024, 'x');
  std::string last_differs = big;
  last_differs.back() = 'y';
  struct Case {
    const char* name;
    std::string source, target;
    bool link = false;  // the target is a link to a file holding `target`
    bool finished;
  };
  for (const Case& c : std::vector<Case>{
           {"same bytes", "abc", "abc", false, true},
           {"same bytes beyond one read", big, big, false, true},
           {"both empty", "", "", false, true},
           {"the last byte differs", big, last_differs, false, false},
           {"one byte more", "abc", "abcd", false, false},
           {"a link to the same bytes", "abc", "abc", true, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts without the archive or the link target left by the case before.
    fs::remove_all(dir_ / "arch");
    fs::remove_all(dir_ / "elsewhere");
    dir_.Write("out/a.bin", c.source);
    if (c.link) {
      dir_.Write("elsewhere/a.bin", c.target);
      fs::create_directories(dir_ / "arch");
      fs::create_symlink(dir_ / "elsewhere/a.bin", dir_ / "arch/a.bin");
    } else {
      dir_.Write("arch/a.bin", c.target);
    }
    app_.config.Files.MoveSourceFiles = true;
    app_.config.Files.Destination = dir_ / "arch";
    client_->calls = 0;
    out_ = StringWriter();

    // A finished move removes the source and sends nothing; any other case fails the plan with
    // "the target already exists". The client is never called either way.
    EXPECT_EQ(Run(), c.finished ? PassOutcome::kOk : PassOutcome::kFailed);
    EXPECT_EQ(client_->calls, 0);
    // The source remains exactly when the target was not taken for a finished copy; the target
    // itself is never touched.
    EXPECT_EQ(fs::exists(dir_ / "out/a.bin"), !c.finished);
    EXPECT_EQ(dir_.Read("arch/a.bin"), c.target);
  }
}

// Fails the removal of one path, as a source folder of another owner does.
class UnremovablePath : public testing::FileSystemWrapper {
 public:
  // Refuses removal of one exact path with a permission error; all other calls pass through.
  explicit UnremovablePath(std::string path) : path_(std::move(path)) {}
  Error Remove(const std::string& path) override {
    if (path == path_) return Error("remove " + path + ": Permission denied");
    return FileSystemWrapper::Remove(path);
  }

 private:
  std::string path_;
};

// The leftover's source cannot be removed: FinishInterruptedMoves still drops it from the pick, so
// it is not mailed, but sets kept_a_leftover_, which fails the pass even when b.txt went out and
// was moved.
TEST_F(PassTest, ALeftoverThatCannotBeRemovedIsKeptAndNotMailed) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::vector<std::string> sent;
  };
  for (const Case& c :
       std::vector<Case>{{"beside another file", {"a.txt", "b.txt"}, {"b.txt"}},
                         {"alone", {"a.txt"}, {}}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "arch");
    for (const char* f : c.files) Files({f});
    dir_.Write("arch/a.txt", "a.txt");
    UnremovablePath unremovable(dir_ / "out/a.txt");
    app_.env.fs = &unremovable;
    app_.config.Files.MoveSourceFiles = true;
    app_.config.Files.Destination = dir_ / "arch";
    client_->attachments.clear();
    out_ = StringWriter();

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(SentNames(), c.sent);
    EXPECT_EQ(dir_.Read("out/a.txt"), "a.txt");
    // b.txt is gone from out: moved to arch in the first case, and not written again in the
    // second.
    EXPECT_FALSE(fs::exists(dir_ / "out/b.txt"));
    EXPECT_THAT(Log(), ::testing::Contains(
                           "[warning] Source file \"a.txt\" was already in "
                           "\"$T/arch\" (an earlier run was interrupted), but "
                           "could not be removed from the source folder: "
                           "remove $T/out/a.txt: Permission denied"));
  }
}

// Temporary copies that a run killed in the middle of a move left behind
// are removed; a copy that a running process may still be making is not,
// and neither is anything else.
TEST_F(PassTest, RemovesTheTemporaryCopiesOfRunsThatAreGone) {
  // Copy names carry a process number: the "gone" ones count as made by a process that has ended,
  // or by this process, which MakerGone treats as an earlier one. The "others" either belong to
  // the running parent process, have names that TemporaryCopyMaker rejects, or are a folder; all
  // stay.
  const std::string me = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());
  const std::vector<std::string> gone = {
      ".parcelo-2147483646-0.tmp",  // no process has that number
      ".parcelo-2147483646-99.tmp",
      ".parcelo-" + me + "-0.tmp",  // this run has made no copy yet
  };
  const std::vector<std::string> others = {
      ".parcelo-" + parent + "-0.tmp",  // its process runs
      ".parcelo-x-0.tmp",
      ".parcelo--0.tmp",
      ".parcelo-0-0.tmp",
      ".parcelo-02147483646-0.tmp",
      ".parcelo-2147483646-100.tmp",
      ".parcelo-2147483646-00.tmp",
      ".parcelo-2147483646-0.tmp.part",
      ".parcelo-2147483646.tmp",
      ".parcelo-99999999999-0.tmp",
      "parcelo-2147483646-0.tmp",
      ".parcelo-2147483646-1.tmp/kept",  // a folder
  };
  Files({"a.txt"});
  for (const std::string& n : gone) dir_.Write("arch/" + n, "half a copy");
  for (const std::string& n : others) dir_.Write("arch/" + n, "other");
  // A link under a copy's name stays: the listing does not count it as a regular file.
  fs::create_symlink(dir_ / ("arch/" + gone[0]),
                     dir_ / "arch/.parcelo-2147483646-2.tmp");
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";

  // The pinned clock lies before the files' change times, so now minus changed_sec is negative,
  // below kCopyInProgressSeconds; only copies whose maker is gone are removed, during PlanDisposal
  // of the move to arch.
  EXPECT_EQ(Run(), PassOutcome::kOk);
  std::vector<std::string> want = {"arch/.parcelo-2147483646-2.tmp",
                                   "arch/a.txt", "out"};
  for (const std::string& n : others) want.push_back("arch/" + n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(), want);
  for (const std::string& n : gone) {
    EXPECT_THAT(
        Log(),
        ::testing::Contains(
            "[debug] main.Pass.RemoveStaleCopies: Removed temporary copy "
            "\"$T/arch/" +
            n + "\" left by a run that was cut short"));
  }

  // Two hours on, the running process's copy is a leftover too: the
  // number may have gone to another process meanwhile.
  Files({"b.txt"});
  // Two hours on, now minus changed_sec is about 7200, at least 3600, so the running parent's copy
  // counts as a leftover; the others still fail the name check or are no regular file.
  app_.env.clock = [] { return std::time(nullptr) + 7200; };
  EXPECT_EQ(Run(), PassOutcome::kOk);
  std::erase(want, "arch/" + others[0]);
  want.push_back("arch/b.txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(), want);
}

// The target holds other bytes, so FindFinishedMove leaves moved_before false and the plan
// refuses; nothing is sent, and neither file changes.
TEST_F(PassTest, RefusedMoveLeavesBothFilesIntact) {
  Files({"a.txt"});
  dir_.Write("arch/a.txt", "older");
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(dir_.Read("arch/a.txt"), "older");
  EXPECT_EQ(dir_.Read("out/a.txt"), "a.txt");
}

// Every reading after the first would be 86399 s later, changing {day} and the time. With no
// minimum age, Now reads the clock once into now_ and reuses it for every target and for the
// accepted-mail record, so all three files share 07/090503.
TEST_F(PassTest, ReadsTheClockOnceForThePass) {
  Files({"a", "b", "c"});
  int reads = 0;
  app_.env.clock = [&] { return DisposalInstant() + 86399 * reads++; };
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "{day}/{hour}{minute}{second}";
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(reads, 1);
  EXPECT_THAT(Tree(),
              ElementsAre("07/090503/a", "07/090503/b", "07/090503/c", "out"));
}

// A file still being written must not go out half-written: the age counts
// from the run's start, and a time in the future is "just now".
TEST_F(PassTest, LeavesFilesYoungerThanTheMinimumAge) {
  // With a minimum age of 60 s the clock is read once into start_: future.pdf's negative age is
  // clamped to 0, new.pdf is 5 s old, sixty.pdf is exactly 60 s and passes the at-least test, and
  // old.pdf is an hour old.
  Files({"future.pdf", "new.pdf", "old.pdf", "sixty.pdf"});
  const std::time_t start = DisposalInstant();
  auto touch = [&](const char* name, std::time_t mtime) {
    // UTIME_OMIT keeps the access time; only the modification time is set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / (std::string("out/") + name)).c_str(),
                        times, 0),
              0);
  };
  touch("future.pdf", start + 100);
  touch("new.pdf", start - 5);
  touch("old.pdf", start - 3600);
  touch("sixty.pdf", start - 60);
  int reads = 0;
  // Later readings are a day on: only the first, the start, may count.
  app_.env.clock = [&] { return start + 86400 * reads++; };
  app_.config.Files.MinAgeSeconds = 60;
  app_.config.Files.DeleteSourceFiles = true;

  // Now returns start_ whenever a minimum age is set, so readings a day later cannot age the young
  // files into the pick.
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("old.pdf", "sixty.pdf"));
  EXPECT_THAT(Tree(), ElementsAre("out/future.pdf", "out/new.pdf"));
  EXPECT_THAT(
      Log(),
      ::testing::IsSupersetOf(
          {"[debug] main.Pass.LeaveTheYoung: Source file \"future.pdf\" "
           "was modified 0 s ago; left for the next run",
           "[debug] main.Pass.LeaveTheYoung: Source file \"new.pdf\" was "
           "modified 5 s ago; left for the next run"}));
}

// The files were just written and the clock is the real one, so every age is below 60 s; an empty
// pick sends nothing and counts as success, and with SendWithoutFiles an empty mail goes while the
// file stays.
TEST_F(PassTest, EveryFileTooYoungIsAnEmptyFolder) {
  Files({"a.pdf"});
  app_.env.clock = [] { return std::time(nullptr); };
  app_.config.Files.MinAgeSeconds = 60;
  app_.config.Files.DeleteSourceFiles = true;
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(), ElementsAre("out/a.pdf"));

  app_.config.SendWithoutFiles = true;
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 1);
  EXPECT_THAT(SentNames(), IsEmpty());
  EXPECT_THAT(Tree(), ElementsAre("out/a.pdf"));
}

// What the server got must be what is disposed of: a file that changed
// between its open and its disposal stays, and the next run mails it whole.
struct ChangeCase {
  const char* name;
  bool before_read;  // the change comes before the sender reads the file
  std::function<void(const testing::TempDir&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedFileTest : public PassTest,
                        public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFileTest, IsKeptAndTheOthersDisposed) {
  const ChangeCase& c = GetParam();
  Files({"a.log", "b.log"});
  app_.config.Files.DeleteSourceFiles = true;
  // Each case installs the change before or after the sender reads a.log.
  auto change = [this, &c] { c.change(dir_); };
  (c.before_read ? client_->before_read : client_->after_read) = change;

  // The pass still succeeds: DisposeAll counts a changed file as not disposed without clearing its
  // result, so only b.log is deleted.
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_TRUE(fs::exists(dir_ / "out/a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "out/b.log"));
  EXPECT_THAT(Log(), ::testing::Contains(
                         "[warning] Source file \"a.log\" changed while it "
                         "was being sent; kept"));
}

// Growing or truncating changes the size; a replacement with the same bytes is a different file at
// the same name; an mtime set to 1 s and 5 ns changes the time. Each makes the identity differ
// from the one opened, so Unchanged keeps a.log.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        ChangeCase{"grows while read", true,
                   [](const auto& d) { Append(d / "out/a.log", "more"); }},
        ChangeCase{"grows after the last read", false,
                   [](const auto& d) { Append(d / "out/a.log", "more"); }},
        ChangeCase{"truncated", false,
                   [](const auto& d) { fs::resize_file(d / "out/a.log", 1); }},
        ChangeCase{"replaced", false,
                   [](const auto& d) {
                     // Written beside out, then renamed over a.log, so the name points to a new
                     // file.
                     d.Write("new", "a.log");  // same size and content
                     fs::rename(d / "new", d / "out/a.log");
                   }},
        ChangeCase{"rewritten in place", false,
                   [](const auto& d) {
                     struct timespec times[2] = {{0, UTIME_OMIT}, {1, 5}};
                     utimensat(AT_FDCWD, (d / "out/a.log").c_str(), times, 0);
                   }}),
    testing::ParamName());

// Only what was sent may go: a file the sender did not read to its end
// stays, although its size and time never changed.
TEST_F(PassTest, AFileNotReadToItsEndIsKept) {
  // The fake client stops after one byte of a.log. CloseAll records the position, 1, as
  // bytes_read; Unchanged requires bytes_read to equal the opened size, so a.log stays while b.log
  // is deleted.
  Files({"a.log", "b.log"});
  app_.config.Files.DeleteSourceFiles = true;
  client_->stop_early = {dir_ / "out/a.log"};

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->attachments.at(0).content.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "out/a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "out/b.log"));
  EXPECT_THAT(Log(), ::testing::Contains(
                         "[warning] Source file \"a.log\" changed while it "
                         "was being sent; kept"));
}

// Only regular files are attached: anything else could block or never end.
TEST_F(PassTest, PicksOnlyRegularFiles) {
  // Each case puts a non-regular file beside a regular one. The open refuses it with "not a
  // regular file", which fails OpenAll before any send, so even a stays.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  std::vector<Case> cases = {
      {"fifo without writer",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"fifo with an idle writer",
       [](const std::string& p) {
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         // Held open, never written: a blocking read would wait for ever.
         static int keep = -1;
         // On Linux, opening a FIFO read-write returns at once rather than waiting for the other
         // end.
         keep = open(p.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(keep, 0);
       }},
      {"link to a device",
       [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears out so the previous case's special file does not linger at b.
    fs::remove_all(dir_ / "out");
    Files({"a"});
    c.make(dir_ / "out/b");
    app_.config.Files.DeleteSourceFiles = true;
    client_->calls = 0;
    out_ = StringWriter();

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(client_->calls, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out/a"));
    EXPECT_EQ(Log().back(),
              "[error] Could not open source file \"b\": not a regular file");
  }
}

// Answers the probe for writers as a machine would where some files are
// still being written, or where leases cannot be had at all.
class ProbedWriters : public testing::FileSystemWrapper {
 public:
  // written names files that report kBusy; unsupported makes every probe fail with kUnsupported,
  // as where leases cannot be taken.
  ProbedWriters(std::set<std::string> written, bool unsupported)
      : written_(std::move(written)), unsupported_(unsupported) {}
  Error ProbeWriters(int fd, const std::string& path) override {
    ++probes;
    if (unsupported_) {
      return Error("lease " + path + ": Permission denied",
                   ErrorCode::kUnsupported);
    }
    // Compares the last path part, so the set holds bare names such as "b.pdf".
    if (written_.count(fs::path(path).filename())) {
      return Error(path + " is open for writing", ErrorCode::kBusy);
    }
    return FileSystemWrapper::ProbeWriters(fd, path);
  }
  // Counts the probes, so a test can see every opened file was probed once.
  int probes = 0;

 private:
  std::set<std::string> written_;
  bool unsupported_;
};

// Files open for writing are dropped after OpenAll, and an empty pick is a quiet success. When
// probing cannot tell, BeingWritten logs once, through told_writers_unknown_, and every file goes.
TEST_F(PassTest, LeavesFilesThatAreStillBeingWritten) {
  struct Case {
    const char* name;
    std::set<std::string> written;
    bool unsupported;
    std::vector<std::string> sent, kept, debug;
  };
  const std::vector<Case> cases = {
      {"one of two",
       {"b.pdf"},
       false,
       {"a.pdf"},
       {"out/b.pdf"},
       {"[debug] main.Pass.BeingWritten: Source file \"b.pdf\" is open for "
        "writing by another program; left for the next run"}},
      {"every one: an empty folder",
       {"a.pdf", "b.pdf"},
       false,
       {},
       {"out/a.pdf", "out/b.pdf"},
       {"[debug] main.Pass.BeingWritten: Source file \"a.pdf\" is open for "
        "writing by another program; left for the next run",
        "[debug] main.Pass.BeingWritten: Source file \"b.pdf\" is open for "
        "writing by another program; left for the next run"}},
      {"no leases here: said once, every file goes",
       {},
       true,
       {"a.pdf", "b.pdf"},
       {"out"},
       {"[debug] main.Pass.BeingWritten: Cannot see whether source files are "
        "still being written: lease $T/out/a.pdf: Permission denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    Files({"a.pdf", "b.pdf"});
    ProbedWriters probe(c.written, c.unsupported);
    app_.env.fs = &probe;
    app_.config.Files.DeleteSourceFiles = true;
    client_->calls = 0;
    client_->attachments.clear();
    out_ = StringWriter();

    EXPECT_EQ(Run(), PassOutcome::kOk);
    // Two probes in each case: one per opened file, including those left out.
    EXPECT_EQ(probe.probes, 2);
    EXPECT_EQ(SentNames(), c.sent);
    EXPECT_EQ(client_->calls, c.sent.empty() ? 0 : 1);
    EXPECT_EQ(Tree(), c.kept);
    std::vector<std::string> said;
    for (const std::string& line : Log()) {
      // Keeps the lines that mention writing, so only BeingWritten's messages are compared.
      if (line.find("writ") != std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said, c.debug);
  }
}

// Answers "another device" for renames out of the source folder, as a move
// onto another mount does, and can fail one step of the copy.
class OtherDevice : public testing::FileSystemWrapper {
 public:
  // Renames out of the source folder fail as cross-device, which makes the move copy through a
  // temporary file in the archive and rename that to the final name; each public field stages one
  // failure on that path.
  explicit OtherDevice(std::string source) : source_(std::move(source)) {}

  Error Rename(const std::string& from, const std::string& to) override {
    if (from.rfind(source_, 0) == 0) {
      return Error("rename: Invalid cross-device link",
                   ErrorCode::kCrossDevice);
    }
    return FileSystemWrapper::Rename(from, to);
  }
  Error CopyContents(int from, const std::string& from_path, int to,
                     const std::string& to_path) override {
    // Copies two bytes, then fails, so a half-written temporary copy exists when the error comes
    // back.
    if (fail_copy) {
      // Half a file, then the disk is full.
      char buf[2];
      ssize_t n = read(from, buf, sizeof buf);
      EXPECT_EQ(write(to, buf, static_cast<size_t>(n)), n);
      return Error("write: No space left on device");
    }
    return FileSystemWrapper::CopyContents(from, from_path, to, to_path);
  }
  Error SyncFile(int fd, const std::string& path) override {
    if (fail_sync) return Error("fsync: Input/output error");
    // Another writer puts a file where the copy is going.
    if (!appear_at_target.empty()) {
      std::ofstream(appear_at_target) << "other";
    }
    return FileSystemWrapper::SyncFile(fd, path);
  }
  Error SyncFolder(const std::string& path) override {
    if (path == fail_folder_sync) {
      return Error("fsync " + path + ": Input/output error");
    }
    return FileSystemWrapper::SyncFolder(path);
  }
  Error Remove(const std::string& path) override {
    if (path == fail_remove) {
      return Error("remove " + path + ": Permission denied");
    }
    return FileSystemWrapper::Remove(path);
  }

  bool fail_copy = false;
  bool fail_sync = false;
  std::string appear_at_target;
  std::string fail_folder_sync;
  std::string fail_remove;

 private:
  std::string source_;
};

// The copy keeps mode 0640 and the modification time to the nanosecond, so the archived file looks
// like the one that was sent.
TEST_F(PassTest, MovesAcrossFileSystemsLikeMv) {
  Files({"a.txt", "b.txt"});
  fs::permissions(dir_ / "out/a.txt", fs::perms(0640));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "out/a.txt").c_str(), times, 0), 0);
  OtherDevice other(dir_ / "out");
  app_.env.fs = &other;
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(Tree(), ElementsAre("arch/a.txt", "arch/b.txt", "out"));
  EXPECT_EQ(dir_.Read("arch/a.txt"), "a.txt");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "arch/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// Each case fails a different step of the cross-device move. In every one the source keeps its
// bytes, and the archive holds only what was there before, with no temporary copy and no
// final-named one; this also holds when only the source's removal fails.
TEST_F(PassTest, FailedMoveAcrossFileSystemsKeepsTheSourceAndNoCopy) {
  struct Case {
    const char* name;
    bool fail_copy, fail_sync;
    std::vector<std::string> existing;  // already in the archive
    std::string warning;
    bool appears = false;  // a file turns up at the target meanwhile
    const char* fail_folder_sync = "";
    const char* fail_remove = "";
  };
  for (const Case& c : std::vector<Case>{
           {"disk full", true, false, {}, "write: No space left on device"},
           {"flush fails", false, true, {}, "fsync: Input/output error"},
           {"another file appears at the target",
            false,
            false,
            {"arch/a.txt"},
            "rename $T/arch/.parcelo-" + std::to_string(getpid()) +
                "-0.tmp: File exists",
            true},
           {"archive folder flush fails",
            false,
            false,
            {},
            "fsync $T/arch: Input/output error",
            false,
            "arch"},
           {"source cannot be removed",
            false,
            false,
            {},
            "remove $T/out/a.txt: Permission denied",
            false,
            "",
            "out/a.txt"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "arch");
    Files({"a.txt"});
    for (const std::string& e : c.existing) dir_.Write(e, "older");
    OtherDevice other(dir_ / "out");
    other.fail_copy = c.fail_copy;
    other.fail_sync = c.fail_sync;
    if (c.appears) {
      // Starts with an empty archive so the plan finds no target; the file only turns up during
      // the sync, and the existing list then counts it.
      fs::remove_all(dir_ / "arch");
      fs::create_directories(dir_ / "arch");
      other.appear_at_target = dir_ / "arch/a.txt";
    }
    // The fields are set only when a case names a path, so the empty defaults leave those steps
    // alone.
    if (*c.fail_folder_sync) other.fail_folder_sync = dir_ / c.fail_folder_sync;
    if (*c.fail_remove) other.fail_remove = dir_ / c.fail_remove;
    app_.env.fs = &other;
    app_.config.Files.MoveSourceFiles = true;
    app_.config.Files.Destination = dir_ / "arch";
    out_ = StringWriter();

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(dir_.Read("out/a.txt"), "a.txt");
    std::vector<std::string> archive;
    for (const auto& e : fs::directory_iterator(dir_ / "arch")) {
      archive.push_back(e.path().filename().string());
    }
    EXPECT_EQ(archive.size(), c.existing.size());
    if (!c.existing.empty()) {
      // Where the archive had a file, it is untouched: the older one, or the one another writer
      // put there.
      EXPECT_EQ(dir_.Read("arch/a.txt"), c.appears ? "other" : "older");
    }
    // The cause tells a full disk from a failing one.
    EXPECT_THAT(Log(), ::testing::Contains("[warning] Error moving source file "
                                           "\"a.txt\": " +
                                           c.warning));
  }
}

// A path is never cut at a NUL byte: the call fails instead.
TEST_F(PassTest, NulInAPathFailsTheOperation) {
  // A one-character string holding a NUL byte, spliced into the source, destination or rename
  // pattern.
  const std::string nul("\0", 1);
  Files({"a.txt"});
  struct Case {
    const char* name;
    std::function<void(app::Files&)> set;
    std::string line;
  };
  std::vector<Case> cases = {
      {"source", [&](auto& f) { f.Source = dir_ / "out" + nul + "/a.txt"; },
       "[error] Could not read source directory: open \"$T/out\\x00/a.txt\": "
       "invalid argument"},
      {"destination",
       [&](auto& f) {
         f.MoveSourceFiles = true;
         f.Destination = dir_ / "arch" + nul + "x";
       },
       "[error] Cannot move source file \"a.txt\" to \"$T/arch\\x00x/a.txt\": "
       "rename \"$T/arch\\x00x/a.txt\": invalid argument; nothing was sent"},
      {"rename",
       [&](auto& f) {
         f.RenameSourceFiles = true;
         f.Rename = "b" + nul + ".txt";
       },
       "[error] Cannot rename source file \"a.txt\" to \"$T/out/b\\x00.txt\": "
       "rename \"$T/out/b\\x00.txt\": invalid argument; nothing was sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets every Files setting so each case starts from defaults with only its own change.
    app_.config.Files = {};
    app_.config.Files.Source = dir_ / "out";
    c.set(app_.config.Files);
    out_ = StringWriter();
    client_->calls = 0;

    EXPECT_EQ(Run(), PassOutcome::kFailed);
    // The NUL shows as \x00 in the quoted path and the call fails with "invalid argument"; the
    // destination and rename cases fail in PlanDisposal's CheckPath, before any send.
    EXPECT_EQ(Log().back(), c.line);
    EXPECT_THAT(Tree(), ElementsAre("out/a.txt"));
  }
}

TEST_F(PassTest, LeavesAFolderInUseToTheRunThatHasIt) {
  Files({"a.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  // An exclusive non-blocking flock on the source folder stands for another run holding it;
  // LockFolder then reports kBusy.
  UniqueFd other(open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);

  // A folder held by another run is not an error for this one: LockSource returns false and Run
  // reports kOk with nothing done.
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(), ElementsAre("out/a.txt"));
  EXPECT_EQ(Log().back(),
            "[warning] Source folder \"$T/out\" is in use by another run; "
            "nothing done");

  other.Reset();  // the other run ended: this one does the work
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 1);
}

// Under umask 022, a folder made with 0777 would come out 0755. Each level here comes out 0750,
// the intersection of 0750 with the umask's complement, so the missing levels are made with 0750
// and others get no access.
TEST_F(PassTest, MakesEveryArchiveFolderLevel0750) {
  Files({"a.txt"});
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "archive/{year}/{month}";
  // The old umask is put back after the run so other tests keep the process's own.
  mode_t old = umask(022);
  EXPECT_EQ(Run(), PassOutcome::kOk);
  umask(old);
  for (const char* folder : {"archive", "archive/2024", "archive/2024/03"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
  }
}

// The process status follows the outcome: 0 for kOk and 1 for kFailed.
TEST(ExitStatusTest, AFailedPassEndsTheRunWith1) {
  EXPECT_EQ(ExitStatus(PassOutcome::kOk), 0);
  EXPECT_EQ(ExitStatus(PassOutcome::kFailed), 1);
}

class InterruptedPassTest : public PassTest {
 protected:
  // Replaces the environment's interrupts with a fake that tests raise signals on and that records
  // a deferral.
  InterruptedPassTest() { app_.env.interrupts = &interrupts_; }

  testing::FakeInterrupts interrupts_;
};

// The signal comes during the listing; Send checks interrupts first and returns kInterrupted, with
// no mail delivered, so Interrupted() logs and nothing is sent or deleted.
TEST_F(InterruptedPassTest, BeforeTheSendNothingIsSent) {
  // The signal arrives while the folder is listed.
  class Signalling : public testing::FileSystemWrapper {
   public:
    explicit Signalling(testing::FakeInterrupts* interrupts)
        : interrupts_(interrupts) {}
    Error ListFolder(const std::string& path,
                     std::vector<FolderEntry>* entries) override {
      interrupts_->Raise(SIGTERM);
      return FileSystemWrapper::ListFolder(path, entries);
    }

   private:
    testing::FakeInterrupts* interrupts_;
  } signalling(&interrupts_);
  app_.env.fs = &signalling;
  Files({"a.txt"});
  app_.config.Files.DeleteSourceFiles = true;

  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(), ElementsAre("out/a.txt"));
  EXPECT_EQ(Log().back(),
            "[error] Interrupted by SIGTERM; nothing was disposed of");
}

// A signal after the first of two mails was taken: the sender stops before
// the second, the first one's files are disposed of, the second's kept.
TEST_F(InterruptedPassTest, BetweenMailsTheTakenOnesAreDisposedOf) {
  // Mail 1 (a, b) is answered, then the client returns kInterrupted before mail 2. With a delivery
  // made, the "Failed to send mail" line is skipped for that code; the disposal runs with
  // interrupts deferred, and the pending signal yields the "1 of 2" line and kFailed.
  Files({"a.txt", "b.txt", "c.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  client_->plan = {1, 1, 2};
  client_->answered = 1;
  client_->fail = "interrupted by SIGTERM before mail 2 of 2";
  client_->fail_code = ErrorCode::kInterrupted;
  client_->after_read = [this] { interrupts_.Raise(SIGTERM); };

  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre("out/c.txt"));
  EXPECT_EQ(Log().back(),
            "[error] Interrupted by SIGTERM after 1 of 2 mails were sent; the "
            "disposal of their files was finished first");
  EXPECT_THAT(Log(), ::testing::Not(::testing::Contains(
                         ::testing::HasSubstr("Failed to send mail"))));
}

// The signal arrives after the read, but the single mail is accepted: Defer is called, all three
// files are deleted, and delivered equals mails, so the shorter "after the mail was sent" line
// ends the pass as failed.
TEST_F(InterruptedPassTest, AfterTheServerAcceptedTheDisposalFinishes) {
  Files({"a.txt", "b.txt", "c.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  client_->after_read = [this] { interrupts_.Raise(SIGHUP); };

  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_TRUE(interrupts_.deferred());
  EXPECT_THAT(Tree(), ElementsAre("out"));
  EXPECT_EQ(Log().back(),
            "[error] Interrupted by SIGHUP after the mail was sent; the "
            "disposal was finished first");
}

}  // namespace
}  // namespace parcelo::app

namespace parcelo::app {
namespace {

// The rehearsal picks and plans with the run's code, tells what the run
// would do, and changes nothing: the leftover of a cut-short move and the
// temporary copy of a dead run stay, and the leftover is not in the mail.
TEST_F(PassTest, RehearsalTellsWhatTheRunWouldDoAndChangesNothing) {
  // a.txt matches its copy in arch, so it is a leftover the rehearsal only reports. The budget of
  // two leaves c.txt, so only b.txt goes into the mail. A rehearsal skips RemoveStaleCopies, so
  // the stale copy stays and the tree is unchanged.
  Files({"a.txt", "b.txt", "c.txt"});
  dir_.Write("arch/a.txt", "a.txt");
  dir_.Write("arch/.parcelo-999999999-1.tmp", "x");
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";
  app_.openFileBudget = [] { return std::size_t{2}; };
  const std::vector<std::string> before = Tree();
  const RE2* re = nullptr;
  // Parses the filter as Run() does, since check() is called directly here.
  ASSERT_FALSE(app_.config.getFilesSourceRegex(&re));

  // The rehearsal signs in through the client's Rehearse and never calls SendMail.
  EXPECT_EQ(app_.check(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_EQ(client_->rehearsals, 1);
  EXPECT_EQ(Tree(), before);
  std::vector<std::string> info;
  for (const std::string& line : Log()) {
    if (line.starts_with("[info] ")) info.push_back(line);
  }
  EXPECT_THAT(
      info,
      ElementsAre(
          "[info] File \"a.txt\" would not be sent: it is already in "
          "\"$T/arch\" (an earlier run was interrupted) and would be removed "
          "from the source folder",
          "[info] File \"b.txt\" (5 bytes) would be sent, then moved to "
          "\"$T/arch/b.txt\"",
          "[info] File \"c.txt\" would be left for a later run: over the "
          "open-file budget of 2 files",
          "[info] Mail 1 of 1 would hold \"b.txt\": 1000 bytes, no size limit",
          "[info] Check passed: a run would send 1 file (5 bytes) in 1 mail "
          "to 0 recipients through localhost:25 (no TLS, PLAIN)"));
}

// A plan the run refuses ends the rehearsal with the run's line, before it
// signs in.
TEST_F(PassTest, RehearsalFailsWhereTheRunFails) {
  // arch/a.txt holds other bytes, so the plan fails in the same way in both modes, before Rehearse
  // or Check is reached. The rehearsal's log must equal the run's: the search line, the match line
  // and PlanDisposal's error.
  Files({"a.txt"});
  dir_.Write("arch/a.txt", "another");
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch";
  const RE2* re = nullptr;
  ASSERT_FALSE(app_.config.getFilesSourceRegex(&re));
  EXPECT_EQ(app_.check(), PassOutcome::kFailed);
  const std::vector<std::string> rehearsed = Log();
  EXPECT_EQ(client_->rehearsals, 0);
  EXPECT_EQ(client_->checks, 0);
  out_ = StringWriter();
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_EQ(Log(), rehearsed);
  EXPECT_THAT(
      rehearsed,
      ElementsAre(::testing::StartsWith("[debug] main.app.run: Searching"),
                  ::testing::StartsWith("[debug]"),
                  "[error] Cannot move source file \"a.txt\" to "
                  "\"$T/arch/a.txt\": the target already exists; "
                  "nothing was sent"));
}

}  // namespace
}  // namespace parcelo::app

// What a run does when the server accepted a mail but the run did not get
// to dispose of its files: the next run disposes of them, to where the
// first run meant them to go, and never mails them again.

#include "app/accepted_mails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/app_state.h"
#include "app/pass.h"
#include "app/run_report.h"
#include "tests/fakes/fake_client.h"
#include "tests/fakes/file_system_wrapper.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/temp_dir.h"

namespace parcelo::app {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kRecord = "out/.parcelo-accepted-mail.json";

class AcceptedMailsTest : public testing::PassFixture {
 protected:
  AcceptedMailsTest() {
    app_.env.clock = [this] { return now_; };
  }

  // A run whose session gets 250 for every mail but never the 221.
  PassOutcome RunCutShort() {
    const int answered = client_->answered;
    if (answered < 0) client_->answered = 1;
    client_->ended = false;
    client_->fail = "SMTP error (during quit): connection reset";
    PassOutcome outcome = Run();
    client_->ended = true;
    client_->fail.clear();
    client_->answered = answered;
    return outcome;
  }

  PassOutcome Run() {
    const RE2* re = nullptr;
    EXPECT_FALSE(app_.config.getFilesSourceRegex(&re));
    out_ = StringWriter();
    client_->attachments.clear();
    return app_.run();
  }

  std::time_t now_ = 1709802303;  // 2024-03-07 09:05:03 UTC
};

// The record is on the disk while the session goes on after the 250, and
// gone once the files are.
TEST_F(AcceptedMailsTest, TheRecordLastsFromThe250ToTheDisposal) {
  Files({"a.txt", "b.txt"});
  app_.config.Files.MoveSourceFiles = true;
  app_.config.Files.Destination = dir_ / "arch/{hour}{minute}{second}";
  std::vector<RecordedFile> seen;
  std::string id, at;
  client_->after_answered = [&](int) {
    std::ifstream in(dir_ / kRecord);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<AcceptedMail> mails;
    ASSERT_FALSE(DecodeAcceptedMails(text, &mails)) << text;
    ASSERT_EQ(mails.size(), 1u);
    id = mails[0].message_id;
    at = mails[0].accepted_at;
    seen = mails[0].files;
  };

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(id, "<fake.1@example.com>");
  EXPECT_EQ(at, "2024-03-07T09:05:03Z");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "a.txt");
  EXPECT_FALSE(seen[0].remove);
  EXPECT_EQ(seen[0].folder, dir_ / "arch/090503");
  EXPECT_EQ(seen[0].target, dir_ / "arch/090503/a.txt");
  EXPECT_EQ(seen[0].identity.size, 5);
  EXPECT_EQ(seen[1].target, dir_ / "arch/090503/b.txt");
  EXPECT_THAT(Tree(),
              ElementsAre("arch/090503/a.txt", "arch/090503/b.txt", "out"));
}

// A run that got the 250 but not the 221 keeps the files and fails; the
// next one disposes of them where the first meant them to go, later clock
// or not, and does not send them.
TEST_F(AcceptedMailsTest, TheNextRunDisposesOfWhatTheServerAccepted) {
  struct Case {
    const char* name;
    std::function<void(app::Files&)> set;
    std::vector<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"delete", [](auto& f) { f.DeleteSourceFiles = true; }, {"out"}},
      {"rename",
       [](auto& f) {
         f.RenameSourceFiles = true;
         f.Rename = "{orig_filename}-{second}{orig_fileext}";
       },
       {"out/a-03.txt", "out/b-03.txt"}},
      {"move by the time of day",
       [this](auto& f) {
         f.MoveSourceFiles = true;
         f.Destination = dir_ / "arch/{hour}{minute}{second}";
       },
       {"arch/090503/a.txt", "arch/090503/b.txt", "out"}},
      {"move and rename",
       [this](auto& f) {
         f.MoveSourceFiles = true;
         f.RenameSourceFiles = true;
         f.Destination = dir_ / "arch";
         f.Rename = "{second}-{orig_filename}{orig_fileext}";
       },
       {"arch/03-a.txt", "arch/03-b.txt", "out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "arch");
    fs::remove_all(dir_ / "out");
    Files({"a.txt", "b.txt"});
    app_.config.Files = {};
    app_.config.Files.Source = dir_ / "out";
    app_.config.Files.SourceRegex = "^[a-z]\\.txt$";
    c.set(app_.config.Files);
    now_ = 1709802303;

    EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
    EXPECT_TRUE(fs::exists(dir_ / "out/a.txt"));
    EXPECT_TRUE(fs::exists(dir_ / kRecord));

    now_ += 7;  // another second: a newly computed target would differ
    client_->calls = 0;
    EXPECT_EQ(Run(), PassOutcome::kOk);
    EXPECT_EQ(client_->calls, 0);
    EXPECT_THAT(Tree(), ::testing::ElementsAreArray(c.tree));
    EXPECT_THAT(Log(), Contains("[warning] The mail <fake.1@example.com> was "
                                "accepted by the server at "
                                "2024-03-07T09:05:03Z in an earlier run that "
                                "did not finish; disposing of its 2 files "
                                "without sending them again"));
  }
}

// Only what is still the file that was sent is disposed of; a file written
// since is new content and goes out again, and files that came later go
// out in this run's mail.
TEST_F(AcceptedMailsTest, AFileChangedSinceIsMailedAgain) {
  Files({"a.txt", "b.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  std::ofstream(dir_ / "out/b.txt", std::ios::app) << " and more";
  Files({"c.txt"});

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("b.txt", "c.txt"));
  EXPECT_EQ(client_->attachments[0].content, "b.txt and more");
  EXPECT_THAT(Tree(), ElementsAre("out"));
  EXPECT_THAT(Log(), Contains(HasSubstr("disposing of its 1 files")));
}

// A rehearsal says what the record would have done, leaves its files out
// of the mail it plans, and disposes of nothing.
TEST_F(AcceptedMailsTest, ARehearsalTouchesNeitherTheRecordNorItsFiles) {
  Files({"a.txt", "b.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  Files({"c.txt"});
  const std::vector<std::string> before = Tree();
  out_ = StringWriter();
  client_->calls = 0;

  RunReport report;
  EXPECT_EQ(RunPass(app_.passInputs(), PassMode::kRehearse, &report),
            PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_EQ(client_->rehearsals, 1);
  EXPECT_EQ(Tree(), before);
  EXPECT_THAT(Log(), Contains("[info] The mail <fake.1@example.com> was "
                              "accepted by the server at "
                              "2024-03-07T09:05:03Z in an earlier run that did "
                              "not finish; its 2 files would be disposed of "
                              "without sending them again"));
  EXPECT_THAT(Log(), Contains("[info] File \"c.txt\" (5 bytes) would be sent, "
                              "then deleted"));
  EXPECT_THAT(Log(), Not(Contains(HasSubstr("File \"a.txt\""))));
}

// Each mail of a split session is noted at its own 250: a session cut
// short during mail 2 does not have mail 1 sent again.
TEST_F(AcceptedMailsTest, EachMailOfASplitSessionIsNotedAtItsOwn250) {
  Files({"a.txt", "b.txt", "c.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  client_->plan = {1, 2, 2};
  client_->answered = 1;
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  client_->plan.clear();
  client_->answered = -1;

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("b.txt", "c.txt"));
  EXPECT_THAT(Tree(), ElementsAre("out"));
}

// The record and its temporary file are never picked, whatever the filter.
TEST_F(AcceptedMailsTest, TheRecordIsNeverMailed) {
  Files({"a.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  dir_.Write("out/.parcelo-accepted-mail.json.new", "half");
  Files({"b.txt"});
  app_.config.Files.DeleteSourceFiles = false;  // so the record stays

  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("b.txt"));
  EXPECT_THAT(Tree(), ElementsAre("out/b.txt"));
}

// A record that cannot be read stops the run before anything is sent: its
// files are neither mailed again nor forgotten.
TEST_F(AcceptedMailsTest, AnUnreadableRecordStopsTheRun) {
  Files({"a.txt"});
  app_.config.Files.DeleteSourceFiles = true;
  dir_.Write(kRecord, "{\"format\": 1, \"accepted_mails\": [{}]}");

  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(), ElementsAre(kRecord, "out/a.txt"));
  EXPECT_EQ(Log().back(),
            "[error] Could not read the record of accepted mail "
            "\"$T/out/.parcelo-accepted-mail.json\": a mail lacks "
            "\"message_id\"; it names files that an earlier run mailed but "
            "did not dispose of: dispose of them as configured, or leave them "
            "to be mailed again, then remove the record; nothing was sent");
}

// A file system that fails the one call a test names.
class Failing : public testing::FileSystemWrapper {
 public:
  Error Replace(const std::string& from, const std::string& to) override {
    if (fail_replace) return Error("rename: No space left on device");
    return FileSystemWrapper::Replace(from, to);
  }
  Error SyncFolder(const std::string& path) override {
    if (path == fail_sync) return Error("fsync: Input/output error");
    return FileSystemWrapper::SyncFolder(path);
  }
  Error Remove(const std::string& path) override {
    if (path == fail_remove) return Error("remove: Permission denied");
    return FileSystemWrapper::Remove(path);
  }
  bool fail_replace = false;
  std::string fail_sync, fail_remove;
};

// The mail is accepted even when it cannot be noted: with the 221 its
// files are disposed of, and the run fails so that it shows. Without the
// 221 they stay and the next run mails them again: a second copy, never a
// loss.
TEST_F(AcceptedMailsTest, ARecordThatCannotBeWrittenLosesNothing) {
  Failing failing;
  failing.fail_replace = true;
  app_.env.fs = &failing;
  app_.config.Files.DeleteSourceFiles = true;
  const std::string error =
      "[error] Could not write the record of accepted mail "
      "\"$T/out/.parcelo-accepted-mail.json\": rename: No space left on "
      "device; the files of mail <fake.1@example.com> are mailed again if "
      "this run does not finish";

  Files({"a.txt"});
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre("out"));
  EXPECT_THAT(Log(), Contains(error));

  Files({"a.txt"});
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre("out/a.txt"));
  failing.fail_replace = false;
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("a.txt"));
  EXPECT_THAT(Tree(), ElementsAre("out"));
}

// The record goes only when what the disposals did is on the disk, and
// keeps the files whose disposal failed: the next run tries again without
// mailing them.
TEST_F(AcceptedMailsTest, TheRecordStaysUntilTheDisposalIsDurable) {
  Failing failing;
  app_.env.fs = &failing;
  app_.config.Files.DeleteSourceFiles = true;

  Files({"a.txt"});
  failing.fail_sync = dir_ / "out";
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre(kRecord));
  EXPECT_EQ(Log().back(),
            "[error] Could not flush folder \"$T/out\" to the disk: fsync: "
            "Input/output error");
  failing.fail_sync.clear();
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(Tree(), ElementsAre("out"));

  Files({"a.txt", "b.txt"});
  failing.fail_remove = dir_ / "out/a.txt";
  EXPECT_EQ(Run(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre(kRecord, "out/a.txt"));
  client_->calls = 0;
  EXPECT_EQ(Run(), PassOutcome::kFailed);  // still cannot remove it
  EXPECT_EQ(client_->calls, 0);
  failing.fail_remove.clear();
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_EQ(client_->calls, 0);
  EXPECT_THAT(Tree(), ElementsAre("out"));
}

// Nothing to dispose of, nothing to note: the files are mailed on every
// run, as configured.
TEST_F(AcceptedMailsTest, WithoutDisposalNothingIsNoted) {
  Files({"a.txt"});
  EXPECT_EQ(RunCutShort(), PassOutcome::kFailed);
  EXPECT_THAT(Tree(), ElementsAre("out/a.txt"));
  EXPECT_EQ(Run(), PassOutcome::kOk);
  EXPECT_THAT(SentNames(), ElementsAre("a.txt"));
}

TEST(AcceptedMailRecordTest, NamesThatAreNotUtf8SurviveTheRecord) {
  std::vector<AcceptedMail> mails = {
      {"<x@y>",
       "2024-03-07T09:05:03Z",
       {{"caf\xe9.txt", {1, 2, 3, 4, 5}, false, "/a/\xff", "/a/\xff/caf"},
        {"b", {6, 7, 8, 9, 10}, true, "", ""}}}};
  std::vector<AcceptedMail> back;
  ASSERT_FALSE(DecodeAcceptedMails(EncodeAcceptedMails(mails), &back));
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].files.size(), 2u);
  EXPECT_EQ(back[0].files[0].name, "caf\xe9.txt");
  EXPECT_EQ(back[0].files[0].folder, "/a/\xff");
  EXPECT_EQ(back[0].files[0].target, "/a/\xff/caf");
  EXPECT_EQ(back[0].files[0].identity, (FileIdentity{1, 2, 3, 4, 5}));
  EXPECT_TRUE(back[0].files[1].remove);
}

TEST(AcceptedMailRecordTest, ARecordThatIsNotOneSaysWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "not a JSON object"},
           {"{\"accepted_mails\": []}", "not of format 1"},
           {"{\"format\": 1}", "no list \"accepted_mails\""},
           {"{\"format\": 1, \"accepted_mails\": [{\"message_id\": \"<a>\", "
            "\"accepted_at\": \"t\", \"files\": [{\"name\": \"../a\"}]}]}",
            "a file's name is not a name in the folder"},
           {"{\"format\": 1, \"accepted_mails\": [{\"message_id\": \"<a>\", "
            "\"accepted_at\": \"t\", \"files\": [{\"name\": \"a\", \"device\": "
            "1, \"inode\": 2, \"size\": 3, \"mtime_sec\": 4, \"mtime_nsec\": "
            "5, \"disposal\": \"move\"}]}]}",
            "a file lacks \"target\""},
       }) {
    SCOPED_TRACE(c.text);
    std::vector<AcceptedMail> mails;
    EXPECT_EQ(DecodeAcceptedMails(c.text, &mails).message(), c.error);
  }
}

}  // namespace
}  // namespace parcelo::app

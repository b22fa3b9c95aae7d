#include "smtp/mail_plan.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "smtp/message.h"
#include "tests/support/temp_dir.h"

namespace parcelo::smtp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::time_t kNow = 1709802303;

class MailPlanTest : public ::testing::Test {
 protected:
  MailPlanTest() {
    mail_.From = "robot@example.com";
    mail_.To = {"a@example.com"};
    mail_.Subject = "Scans of the night";
    mail_.Body = "see attached\n";
  }
  ~MailPlanTest() override {
    for (const SourceFile& f : files_) ::close(f.fd);
  }

  void Attach(const std::string& name, size_t size) {
    dir_.Write(name, std::string(size, 'x'));
    files_.push_back({dir_ / name, ::open((dir_ / name).c_str(), O_RDONLY)});
  }

  // The size of a message with `subject` and the files at `places`.
  std::uint64_t Size(const std::string& subject,
                     const std::vector<size_t>& places) const {
    Mail m = mail_;
    m.Subject = subject;
    SourceFiles some;
    for (size_t i : places) some.push_back(files_[i]);
    std::uint64_t size = 0;
    EXPECT_FALSE(MessageSize(m, some, kNow, {}, &size));
    return size;
  }

  std::vector<std::vector<size_t>> Plan(std::uint64_t limit) {
    MailPlan plan;
    EXPECT_FALSE(PlanMails(mail_, files_, kNow, {}, limit, &plan));
    std::vector<std::vector<size_t>> mails;
    for (const PlannedMail& m : plan.mails) mails.push_back(m.files);
    return mails;
  }

  testing::TempDir dir_;
  Mail mail_;
  SourceFiles files_;
};

// A limit exactly the size of the message with every file keeps them in
// one, unnumbered; a byte less needs a second message.
TEST_F(MailPlanTest, ALimitIsTakenToTheByte) {
  Attach("a.pdf", 1000);
  Attach("b.pdf", 1000);
  Attach("c.pdf", 1000);
  const std::uint64_t whole = Size(mail_.Subject, {0, 1, 2});
  MailPlan plan;
  ASSERT_FALSE(PlanMails(mail_, files_, kNow, {}, whole, &plan));
  ASSERT_EQ(plan.mails.size(), 1u);
  EXPECT_EQ(plan.mails[0].subject, "Scans of the night");
  EXPECT_THAT(plan.mails[0].files, ElementsAre(0, 1, 2));

  ASSERT_FALSE(PlanMails(mail_, files_, kNow, {}, whole - 1, &plan));
  ASSERT_EQ(plan.mails.size(), 2u);
  EXPECT_EQ(plan.mails[0].subject, "Scans of the night (1/2)");
  EXPECT_EQ(plan.mails[1].subject, "Scans of the night (2/2)");
  EXPECT_THAT(plan.mails[0].files, ElementsAre(0, 1));
  EXPECT_THAT(plan.mails[1].files, ElementsAre(2));
  EXPECT_THAT(plan.too_large, IsEmpty());

  // The numbers take room too: the two files that fit exactly without
  // them do not fit with them.
  const std::uint64_t two = Size(mail_.Subject, {0, 1});
  EXPECT_THAT(Plan(two),
              ElementsAre(ElementsAre(0), ElementsAre(1), ElementsAre(2)));
  EXPECT_THAT(Plan(Size("Scans of the night (1/2)", {0, 1})),
              ElementsAre(ElementsAre(0, 1), ElementsAre(2)));
}

// A file too large even alone is left out, and the message being filled
// goes on with the files after it.
TEST_F(MailPlanTest, AFileTooLargeAloneIsLeftOut) {
  Attach("a.pdf", 100);
  Attach("big.pdf", 50000);
  Attach("c.pdf", 100);
  Attach("huge.pdf", 90000);
  const std::uint64_t limit = Size(mail_.Subject, {0, 2});
  MailPlan plan;
  ASSERT_FALSE(PlanMails(mail_, files_, kNow, {}, limit, &plan));
  ASSERT_EQ(plan.mails.size(), 1u);
  EXPECT_EQ(plan.mails[0].subject, "Scans of the night");
  EXPECT_THAT(plan.mails[0].files, ElementsAre(0, 2));
  ASSERT_EQ(plan.too_large.size(), 2u);
  EXPECT_EQ(plan.too_large[0].file, 1u);
  EXPECT_EQ(plan.too_large[0].bytes, Size(mail_.Subject, {1}));
  EXPECT_EQ(plan.too_large[0].limit, limit);
  EXPECT_EQ(plan.too_large[1].file, 3u);
  EXPECT_EQ(plan.too_large[1].bytes, Size(mail_.Subject, {3}));

  ASSERT_FALSE(PlanMails(mail_, files_, kNow, {}, 100, &plan));
  EXPECT_THAT(plan.mails, IsEmpty());
  EXPECT_EQ(plan.too_large.size(), 4u);
}

// Over a sweep of limits: each file in exactly one message or left out, in
// name order; each message within the limit, counted as it will be sent;
// no message could have taken the first file of the next one; a file left
// out would not fit alone.
TEST_F(MailPlanTest, EveryLimitGivesMessagesThatFit) {
  const size_t sizes[] = {0, 10, 3000, 57, 20000, 5, 2000, 700, 1, 9000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Attach("file-" + std::to_string(i) + std::string(i * 7, 'n') + ".bin",
           sizes[i]);
  }
  mail_.Subject = "Berichte \xc3\xbc" + std::string(60, 'x');  // folded
  std::set<std::uint64_t> limits;
  for (std::uint64_t l = 500; l < 40000; l += 97) limits.insert(l);
  for (size_t i = 0; i < files_.size(); ++i) {
    for (int d = -2; d <= 2; ++d) {
      limits.insert(Size(mail_.Subject, {i}) + d);
      limits.insert(Size(mail_.Subject + " (1/2)", {i}) + d);
      if (i + 1 < files_.size())
        limits.insert(Size(mail_.Subject, {i, i + 1}) + d);
    }
  }
  for (std::uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    MailPlan plan;
    ASSERT_FALSE(PlanMails(mail_, files_, kNow, {}, limit, &plan));
    const int n = static_cast<int>(plan.mails.size());
    std::vector<size_t> seen;
    size_t t = 0;
    for (int k = 0; k < n; ++k) {
      const PlannedMail& m = plan.mails[k];
      ASSERT_FALSE(m.files.empty());
      EXPECT_EQ(m.subject, NumberedSubject(mail_.Subject, k + 1, n));
      EXPECT_LE(Size(m.subject, m.files), limit);
      if (k + 1 < n) {
        std::vector<size_t> more = m.files;
        more.push_back(plan.mails[k + 1].files.front());
        EXPECT_GT(Size(m.subject, more), limit);
      }
      for (size_t i : m.files) {
        while (t < plan.too_large.size() && plan.too_large[t].file < i) {
          seen.push_back(plan.too_large[t++].file);
        }
        seen.push_back(i);
      }
    }
    for (; t < plan.too_large.size(); ++t)
      seen.push_back(plan.too_large[t].file);
    ASSERT_EQ(seen.size(), files_.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    for (const Delivery::TooLarge& x : plan.too_large) {
      EXPECT_GT(x.bytes, limit);
      EXPECT_GE(x.bytes, Size(mail_.Subject, {x.file}));
    }
  }
}

TEST(NumberedSubjectTest, OnlyWhenThereAreSeveral) {
  EXPECT_EQ(NumberedSubject("Scans", 1, 1), "Scans");
  EXPECT_EQ(NumberedSubject("Scans", 1, 0), "Scans");
  EXPECT_EQ(NumberedSubject("Scans", 2, 12), "Scans (2/12)");
  EXPECT_EQ(NumberedSubject("", 1, 2), " (1/2)");
}

}  // namespace
}  // namespace parcelo::smtp

/*
 * Checks SubjectLine against whole expected header lines. Plain ASCII subjects are kept as
 * written, and those a reader would alter become encoded words. Long ones fold at white space, and
 * a long run with no white space becomes encoded words on lines of at most 78 octets.
 */
#include "smtp/subject.h"

#include <gtest/gtest.h>

#include <string>

namespace parcelo::smtp {
namespace {

TEST(SubjectLineTest, ShowsEverySubjectAsWritten) {
  // With "Subject: " (9 octets) the line is 9 + 500 + 1 + 489 = 999, one past 998. The only white
  // space follows the a's, so the fold falls there and the b's continue on a line that begins with
  // the space.
  const std::string words990 =
      std::string(500, 'a') + " " + std::string(489, 'b');
  struct Case {
    const char* name;
    std::string subject, line;
  } cases[] = {
      {"plain ASCII stays", "Scans of today", "Subject: Scans of today\r\n"},
      {"inner spaces stay", "a  b\tc", "Subject: a  b\tc\r\n"},
      {"empty", "", "Subject: \r\n"},
      {"a lone =? stays", "a =? b", "Subject: a =? b\r\n"},
      {"what looks like an encoded word",
       "=?utf-8?B?SGk=?=", "Subject: =?utf-8?B?PT91dGYtOD9CP1NHaz0/PQ==?=\r\n"},
      {"leading space", " Hi", "Subject: =?utf-8?B?IEhp?=\r\n"},
      {"trailing tab", "Hi\t", "Subject: =?utf-8?B?SGkJ?=\r\n"},
      {"998 octets stay on one line", std::string(989, 'x'),
       "Subject: " + std::string(989, 'x') + "\r\n"},
      {"longer is folded at white space", words990,
       "Subject: " + std::string(500, 'a') + "\r\n " + std::string(489, 'b') +
           "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubjectLine(c.subject), c.line) << c.name;
  }
}

// 990 x's make a 999-octet line with no white space to fold at, so the fold fails and the subject
// is encoded instead.
TEST(SubjectLineTest, LongRunWithoutSpaceGoesAsEncodedWords) {
  std::string line = SubjectLine(std::string(990, 'x'));
  EXPECT_EQ(line.rfind("Subject: =?utf-8?B?", 0), 0u) << line;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // end - start leaves out the CR LF, so each line's text is held to 78 octets.
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
}

}  // namespace
}  // namespace parcelo::smtp

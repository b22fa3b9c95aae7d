/*
 * Tests the composed text byte for byte, using a fixed time, a UTC zone, a small mime.types table,
 * and files written into a temporary directory and opened read-only. The fixture's Compose draws
 * real random parts and rewrites the Message-ID to "ID"; Boundary pulls out the 60-digit boundary.
 * Together they let the expected texts be spelled out in full. Other tests cover failing reads, a
 * failing writer, and whether MessageSize and MeasureMessage predict the written length exactly.
 */
#include "smtp/message.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include "tests/fakes/file_system_wrapper.h"
#include "tests/fakes/fixed_time_zone.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/temp_dir.h"

namespace parcelo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Thu, 07 Mar 2024 09:05:03 UTC.
constexpr std::time_t kNow = 1709802303;

class MessageTest : public ::testing::Test {
 protected:
  MessageTest() {
    // Every Date header therefore prints with +0000.
    sources_.zone = &utc_;
    // Not the recipients' domain, so that the Message-ID shows whose it took.
    mail_.From = "robot@scanner.example.org";
    mail_.To = {"a@example.com", "b@example.com"};
    mail_.Subject = "Files";
    // The types come from this table, not from whatever the machine has.
    dir_.Write("mime.types",
               "# a comment\n"
               "text/plain  txt text\n"
               "application/x-scan  scan\n");
    // Only this file is loaded on top of the built-ins: .pdf and .html still resolve, while .txt,
    // .text and .scan come from here.
    types_ = std::make_unique<MediaTypes>(
        DiskFileSystem(),
        std::initializer_list<const char*>{(dir_ / "mime.types").c_str()});
    sources_.types = types_.get();
  }
  ~MessageTest() override {
    // The fixture owns every descriptor in files_ and closes each one once; a test that replaces
    // files_ must leave it holding every open file.
    for (const SourceFile& f : files_) ::close(f.fd);
  }

  void Attach(const std::string& name, const std::string& content) {
    dir_.Write(name, content);
    // The descriptor starts at position 0. Composing reads it and moves the position, which some
    // tests rewind with lseek.
    files_.push_back({dir_ / name, ::open((dir_ / name).c_str(), O_RDONLY)});
  }

  // The message text, its random Message-ID written as "ID".
  std::string Compose(Error* error = nullptr) {
    RandomParts random;
    // An Error converts to false on success.
    EXPECT_FALSE(DrawRandomParts(SystemRandom(), &random));
    // out_ is not cleared here; a second Compose appends, so tests reset out_ first.
    Error e =
        writeMessage(&out_, mail_, files_, nullptr, kNow, random, sources_);
    // With an error pointer the caller checks the result; without one, any error fails the test.
    if (error != nullptr)
      *error = e;
    else
      EXPECT_FALSE(e) << e.message();
    // 32 hex digits are the 16 random bytes; only the first match is replaced.
    std::regex id("\r\nMessage-ID: <[0-9a-f]{32}@");
    EXPECT_TRUE(std::regex_search(out_.data(), id)) << out_.data();
    return std::regex_replace(out_.data(), id, "\r\nMessage-ID: <ID@",
                              std::regex_constants::format_first_only);
  }

  static std::string Boundary(const std::string& text) {
    std::smatch m;
    // 60 hex digits are the 30 random bytes of a boundary; the first match is the one in the
    // multipart Content-Type header.
    EXPECT_TRUE(
        std::regex_search(text, m, std::regex("boundary=\"([0-9a-f]{60})\"")));
    return m[1];
  }

  testing::TempDir dir_;
  std::unique_ptr<MediaTypes> types_;
  testing::FixedTimeZone utc_;
  MessageSources sources_;
  Mail mail_;
  SourceFiles files_;
  StringWriter out_;
};

// The header block that every message in these tests starts with: To is joined with ';' and there
// is no Cc.
constexpr char kHead[] =
    "Date: Thu, 07 Mar 2024 09:05:03 +0000\r\n"
    "Message-ID: <ID@scanner.example.org>\r\n"
    "Subject: Files\r\n"
    "From: robot@scanner.example.org\r\n"
    "To: a@example.com;b@example.com\r\n";

TEST_F(MessageTest, NoFilesNoBody) {
  // Nothing follows MIME-Version but the blank line that ends the header block.
  EXPECT_EQ(Compose(), std::string(kHead) + "MIME-Version: 1.0\r\n\r\n");
}

TEST_F(MessageTest, NoFilesWithBody) {
  // In quoted-printable, '=' becomes =3D, the two UTF-8 bytes become =C3=BC, and the bare LF
  // becomes CRLF.
  mail_.Body = "Hi=there \xc3\xbc\nbye";
  mail_.Copy = {"c@example.com", "d@example.com"};
  // The blind copy must appear nowhere in the expected text.
  mail_.BlindCopy = {"secret@example.com"};
  EXPECT_EQ(Compose(), std::string(kHead) +
                           "Cc: c@example.com;d@example.com\r\n"
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n"
                           "\r\n"
                           "Hi=3Dthere =C3=BC\r\nbye\r\n");
}

TEST_F(MessageTest, BlindCopiesNeverAppearInTheText) {
  mail_.To.clear();
  mail_.BlindCopy = {"secret@example.com"};
  mail_.Body = "x";
  mail_.BodyIsHTML = true;
  std::string text = Compose();
  // An empty To list still writes the header line, with nothing in it.
  EXPECT_THAT(text, HasSubstr("\r\nTo: \r\nMIME-Version: 1.0\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("secret")));
  EXPECT_THAT(text,
              HasSubstr("Content-Type: text/html; charset=\"utf-8\"\r\n"));
}

TEST_F(MessageTest, MultipartWithoutBody) {
  // Four parts: an HTML file typed by the built-in table, a file with no extension and no content,
  // an upper-case extension found through the lower-case map, and a name with a quote and a
  // backslash that needs the extended parameter.
  Attach("page.html", "<p>");
  Attach("empty", "");
  Attach("sum.PDF", std::string(58, 'x'));
  Attach("we\"ird\\.txt", "abc");
  std::string text = Compose();
  std::string b = Boundary(text);
  // "<p>" encodes to "PHA+", and the empty file writes no text line. The 58 bytes of 'x' make one
  // 76-character line for the first 57 bytes and "eA==" for the last byte.
  EXPECT_EQ(
      text,
      std::string(kHead) + "MIME-Version: 1.0\r\n" +
          "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n" +
          "\r\n--" + b + "\r\n" +
          "Content-Type: text/html; charset=utf-8; charset=\"utf-8\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"page.html\"\r\n"
          "\r\n"
          "PHA+\r\n" +
          "\r\n--" + b + "\r\n" +
          "Content-Type: application/octet-stream; charset=\"utf-8\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"empty\"\r\n"
          "\r\n" +
          "\r\n--" + b + "\r\n" +
          "Content-Type: application/pdf; charset=\"utf-8\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"sum.PDF\"\r\n"
          "\r\n" +
          "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
          "eHh4eHh4eHh4eHh4" +
          "\r\neA==\r\n" + "\r\n--" + b + "\r\n" +
          "Content-Type: text/plain; charset=utf-8; charset=\"utf-8\";\r\n"
          " name=\"=?utf-8?B?d2UiaXJkXC50eHQ=?=\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; "
          "filename*=utf-8''we%22ird%5C.txt\r\n"
          "\r\n"
          "YWJj\r\n" +
          "\r\n--" + b + "--\r\n");
}

TEST_F(MessageTest, SubjectBeyondAsciiIsEncoded) {
  // The subject is not ASCII, so it goes out as a base64 encoded word.
  mail_.Subject = "Rechnung M\xc3\xa4rz";
  EXPECT_THAT(Compose(),
              HasSubstr("\r\nSubject: =?utf-8?B?UmVjaG51bmcgTcOkcno=?=\r\n"
                        "From: "));
}

TEST_F(MessageTest, NamesBeyondAsciiAreEncodedTwice) {
  // The first name fits one encoded word. The second is long enough that name= folds into two
  // words and filename* into numbered sections.
  Attach("M\xc3\xa4rz.pdf", "x");
  Attach(std::string(40, 'a') + "\xe8\xab\x8b.pdf", "y");
  std::string text = Compose();
  EXPECT_THAT(
      text,
      HasSubstr("\r\nContent-Type: application/pdf; charset=\"utf-8\";\r\n"
                " name=\"=?utf-8?B?TcOkcnoucGRm?=\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; "
                "filename*=utf-8''M%C3%A4rz.pdf\r\n\r\neA==\r\n"));
  // The first name= word holds 42 bytes: 請 would be the 41st to 43rd.
  EXPECT_THAT(
      text,
      HasSubstr("\r\nContent-Type: application/pdf; charset=\"utf-8\";\r\n"
                " name=\"=?utf-8?B?"
                "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYQ==?=\r\n"
                " =?utf-8?B?6KuLLnBkZg==?=\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment;\r\n"
                " filename*0*=utf-8''" +
                std::string(40, 'a') + "%E8%AB%8B.pdf\r\n\r\neQ==\r\n"));
}

TEST_F(MessageTest, TypesComeFromTheTableItIsGiven) {
  // ".scan" exists only in the fixture's table.
  Attach("page.scan", "x");
  EXPECT_THAT(Compose(), HasSubstr("\r\nContent-Type: application/x-scan; "
                                   "charset=\"utf-8\"\r\n"));
}

// A file that fails after part of it went out: the error names it, and
// nothing after the failure is written.
TEST_F(MessageTest, AttachmentThatFailsHalfWay) {
  // Passes reads through, at most 57 bytes each, except the second call, which fails.
  class FailsAfter : public testing::FileSystemWrapper {
   public:
    Error Read(int fd, const std::string& path, char* buf, size_t cap,
               size_t* n) override {
      if (reads_++ == 1) return Error("read " + path + ": Input/output error");
      // 57 bytes are one full base64 line, so the first read produces exactly one complete line.
      return FileSystemWrapper::Read(fd, path, buf, std::min<size_t>(cap, 57),
                                     n);
    }

   private:
    int reads_ = 0;
  } disk;
  sources_.fs = &disk;
  // 100 bytes need more than one read, so the failure comes after the first line has been written.
  Attach("scan.pdf", std::string(100, 'x'));
  Attach("next.pdf", "y");
  Error e;
  std::string text = Compose(&e);
  EXPECT_EQ(e.message(),
            "SMTP error (during transmission of attachment \"scan.pdf\"): "
            "read " +
                (dir_ / "scan.pdf") + ": Input/output error");
  // The first 57 bytes went out as one line; the rest never did.
  std::string line;
  // 19 groups of 4 characters: 76 characters for 57 input bytes.
  for (int i = 0; i < 19; ++i) line += "eHh4";  // "xxx" in base64
  EXPECT_TRUE(text.ends_with("filename=\"scan.pdf\"\r\n\r\n" + line + "\r\n"))
      << text;
  // The second file's part head is never written.
  EXPECT_THAT(text, Not(HasSubstr("next.pdf")));
}

TEST_F(MessageTest, BodyPartComesFirst) {
  mail_.Body = "see attached";
  // With a body, the body part comes first, and its delimiter's CRLF is the blank line after the
  // headers.
  Attach("a.bin", "\x01");
  std::string text = Compose();
  std::string b = Boundary(text);
  EXPECT_THAT(text,
              HasSubstr("boundary=\"" + b + "\"\r\n\r\n--" + b +
                        "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                        "see attached\r\n--" +
                        b + "\r\n"));
}

TEST_F(MessageTest, EveryMessageDrawsAFreshBoundary) {
  Attach("a", "1");
  std::string first = Boundary(Compose());
  ::lseek(files_[0].fd, 0, SEEK_SET);
  out_ = StringWriter();
  EXPECT_NE(Boundary(Compose()), first);
}

TEST_F(MessageTest, ReadFailureInTheSecondOfThreeFiles) {
  Attach("one.txt", "first");
  ::mkdir((dir_ / "two").c_str(), 0700);  // a folder opens but cannot be read
  // Pushed directly rather than through Attach, which would write a file at that path.
  files_.push_back({dir_ / "two", ::open((dir_ / "two").c_str(), O_RDONLY)});
  Attach("three.txt", "third");
  Error e;
  std::string text = Compose(&e);
  EXPECT_EQ(e.message(),
            "SMTP error (during transmission of attachment \"two\"): read " +
                (dir_ / "two") + ": Is a directory");
  // "first" in base64: the first file went out whole before the failure.
  EXPECT_THAT(text, HasSubstr("Zmlyc3Q=\r\n"));
  EXPECT_TRUE(text.ends_with("filename=\"two\"\r\n\r\n")) << text;
  // Still at position 0: the third file was never read.
  EXPECT_EQ(::lseek(files_[2].fd, 0, SEEK_CUR), 0);  // never read
}

TEST_F(MessageTest, QuotedPrintableCloseFailureIsLoggedNotReturned) {
  mail_.Body = "body";
  StringWriter log_out;
  log::logger logger(
      &log_out, log::LevelDebug, [] { return kNow; }, utc_);
  // Every later write to out_ fails, including the body encoder's close.
  out_.FailWith("connection reset");
  // No error comes back, because only attachment failures are returned; default RandomParts
  // suffice for a message with no files.
  EXPECT_FALSE(writeMessage(&out_, mail_, files_, &logger, kNow, {}, sources_));
  // The close failure is logged once, at error level, with the logger's time and zone.
  EXPECT_EQ(log_out.data(),
            "[2024-03-07T09:05:03Z][error] smtp.SendMail: Error closing "
            "quotedprintable writer: connection reset\n");
}

// The size declared to the server (RFC 1870) must be what it counts: every
// byte of the text, worked out without reading the files.
TEST_F(MessageTest, SizeIsExactlyWhatIsWritten) {
  std::string wide;  // 請 80 times: 240 bytes, folded over many lines
  for (int i = 0; i < 80; ++i) wide += "\xe8\xab\x8b";
  struct Case {
    const char* name;
    std::string body;
    std::vector<size_t> files;
    std::string subject = "Files";
    std::string name_prefix = "";
  };
  // File sizes around multiples of 57, the bytes per base64 line, cover every remainder of the
  // last line. The wide subject and file names force encoded words over several folded lines.
  std::vector<Case> cases = {
      {"nothing", "", {}},
      {"body only",
       ".dot\nline\r\nbreaks \xc3\xbc= " + std::string(200, 'x'),
       {}},
      {"files of every line remainder",
       "",
       {0, 1, 2, 3, 56, 57, 58, 114, 1000}},
      {"body and files", "hello\n", {5, 100000}},
      {"subject and names beyond ASCII", "", {10, 20}, wide, wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh files at position 0.
    for (const SourceFile& f : files_) ::close(f.fd);
    files_.clear();
    mail_.Body = c.body;
    mail_.Subject = c.subject;
    // Every case has a Cc line, so that line is part of the measured size too.
    mail_.Copy = {"c@example.com"};
    for (size_t i = 0; i < c.files.size(); ++i) {
      Attach(c.name_prefix + "f" + std::to_string(i) + ".pdf",
             std::string(c.files[i], '\xff'));
    }
    std::uint64_t size = 0;
    // Measured before composing: MessageSize reads nothing, so the files are still at position 0
    // when Compose streams them.
    ASSERT_FALSE(MessageSize(mail_, files_, kNow, sources_, &size));
    out_ = StringWriter();
    Compose();
    // Compose returns the text with "ID", but out_ keeps the drawn 32 digits, whose length is what
    // MessageSize counted.
    EXPECT_EQ(size, out_.data().size());
  }
}

// Files shared among several messages are measured once: every selection
// of them makes a message of exactly the frame and the parts it attaches.
TEST_F(MessageTest, ASelectionIsItsFrameAndItsParts) {
  mail_.Body = "see attached\n";
  mail_.Subject = "Scans \xc3\xbc (2/3)";
  // The names cover ASCII, non-ASCII, no extension and quotes; the sizes cover empty, exactly one
  // base64 line, and a large file.
  const char* names[] = {"a.pdf", "b\xc3\xa4.bin", "c", "d \"q\".txt"};
  const size_t sizes[] = {0, 57, 100000, 3};
  for (size_t i = 0; i < 4; ++i) {
    Attach(names[i], std::string(sizes[i], 'x'));
  }
  MessageSizes all;
  // Measured once, before any composing moves the file positions.
  ASSERT_FALSE(MeasureMessage(mail_, files_, kNow, sources_, &all));
  ASSERT_EQ(all.parts.size(), 4u);
  const SourceFiles every = files_;
  // pick runs over the 15 non-empty subsets of the four files, with bit i choosing file i.
  for (unsigned pick = 1; pick < 16; ++pick) {
    SCOPED_TRACE(pick);
    files_.clear();
    std::uint64_t want = all.frame;
    for (size_t i = 0; i < 4; ++i) {
      if ((pick & (1u << i)) == 0) continue;
      files_.push_back(every[i]);
      want += all.parts[i];
    }
    out_ = StringWriter();
    Compose();
    EXPECT_EQ(out_.data().size(), want);
    // Composing read the chosen files to their end; rewinding keeps the measured sizes valid for
    // the next selection.
    for (const SourceFile& f : files_) ::lseek(f.fd, 0, SEEK_SET);
  }
  // Restores all four descriptors so that the destructor closes each one.
  files_ = every;
}

TEST(MessageIdDomainTest, TheSendersDomainOrLocalhost) {
  struct Case {
    const char* from;
    const char* domain;
  } cases[] = {
      {"robot@example.com", "example.com"},
      {"a@b@mail-1.example.org", "mail-1.example.org"},
      {"robot", "localhost"},
      {"robot@", "localhost"},
      {"robot@exa mple.com", "localhost"},
      {"robot@example.com>", "localhost"},
  };
  // The last '@' wins; a space or '>' in the domain, or no domain at all, gives localhost.
  for (const Case& c : cases) EXPECT_EQ(MessageIdDomain(c.from), c.domain);
}

TEST(FormatRFC5322Test, ZoneOffset) {
  // -12600 seconds is three and a half hours behind UTC, so 09:05:03 UTC prints as 05:35:03 -0330.
  EXPECT_EQ(FormatRFC5322(kNow, testing::FixedTimeZone(-12600)),
            "Thu, 07 Mar 2024 05:35:03 -0330");
}

}  // namespace
}  // namespace parcelo::smtp

/*
 * Tests DecodeConfig against documents that load, documents that fail with their exact messages,
 * and the OAuth2 section, then tests the cached source filter of appConfig. Each case decodes into
 * a fresh appConfig, so no earlier case leaves values behind. Failure cases compare the whole
 * message, so any change to wording, key path or reported column in the decoder shows up here.
 */
#include "app/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parcelo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every decoding test goes through this one call.
Error Decode(std::string_view doc, appConfig* c) {
  return DecodeConfig(doc, c);
}

// Sets keys of smtp, mail, files and the top level and checks that each lands in its own field.
// max_size is the largest unsigned 64-bit value, to show that a count takes the whole range.
TEST(DecodeConfigTest, FillsEveryKey) {
  appConfig c;
  ASSERT_FALSE(Decode(R"({
    "smtp": {"host": "mail.example.com", "port": 465, "ssl": true,
             "tls": true, "insecure_skip_verify": true,
             "username": "u", "password": "p"},
    "mail": {"from": "a@example.com", "to": ["b@example.com", "c@example.com"],
             "copy": ["d@example.com"], "blind_copy": ["e@example.com"],
             "subject": "S", "body": "B", "body_is_html": true,
             "max_size": 18446744073709551615, "split": true},
    "files": {"source": "out", "source_regex": "\\.pdf$",
              "delete_source_files": true, "move_source_files": true,
              "rename_source_files": true, "destination": "arch/{year}",
              "rename": "{orig_filename}", "min_age_seconds": 60},
    "send_without_files": true
  })",
                      &c));
  EXPECT_EQ(c.SMTP.Host, "mail.example.com");
  EXPECT_EQ(c.SMTP.Port, 465);
  EXPECT_TRUE(c.SMTP.SSL && c.SMTP.TLS && c.SMTP.InsecureSkipVerify);
  EXPECT_EQ(c.SMTP.Username, "u");
  EXPECT_EQ(c.SMTP.Password, "p");
  EXPECT_EQ(c.Mail.From, "a@example.com");
  EXPECT_THAT(c.Mail.To, ElementsAre("b@example.com", "c@example.com"));
  EXPECT_THAT(c.Mail.Copy, ElementsAre("d@example.com"));
  EXPECT_THAT(c.Mail.BlindCopy, ElementsAre("e@example.com"));
  EXPECT_EQ(c.Mail.Subject, "S");
  EXPECT_EQ(c.Mail.Body, "B");
  EXPECT_TRUE(c.Mail.BodyIsHTML);
  EXPECT_EQ(c.Mail.MaxSize, 18446744073709551615u);
  EXPECT_TRUE(c.Mail.Split);
  EXPECT_EQ(c.Files.Source, "out");
  EXPECT_EQ(c.Files.SourceRegex, "\\.pdf$");
  EXPECT_TRUE(c.Files.DeleteSourceFiles && c.Files.MoveSourceFiles &&
              c.Files.RenameSourceFiles);
  EXPECT_EQ(c.Files.Destination, "arch/{year}");
  EXPECT_EQ(c.Files.Rename, "{orig_filename}");
  EXPECT_EQ(c.Files.MinAgeSeconds, 60u);
  EXPECT_TRUE(c.SendWithoutFiles);
}

// Documents that load, and what they leave in a few telling fields.
TEST(DecodeConfigTest, ReadingRules) {
  // Each case gives the fields it checks; a field the document does not set must stay at its
  // default of "", 0 or empty.
  struct Case {
    const char* name;
    std::string doc;
    std::string host;
    uint16_t port;
    std::vector<std::string> to;
    std::string source, regex;
  } cases[] = {
      {"empty object", "{}", "", 0, {}, "", ""},
      {"top-level null", "null", "", 0, {}, "", ""},
      {"white space after the object",
       "{\"smtp\":{\"host\":\"h\"}}\n \t\r\n",
       "h",
       0,
       {},
       "",
       ""},
      {"case-insensitive keys",
       R"({"SMTP":{"Host":"h","PORT":587}})",
       "h",
       587,
       {},
       "",
       ""},
      {"later key wins whatever its case",
       R"({"smtp":{"host":"a","HOST":"b"}})",
       "b",
       0,
       {},
       "",
       ""},
      {"Kelvin sign folds to k",
       "{\"files\":{\"source\":\"s\"},\"smtp\":{\"insecure_s\xE2\x84\xAA"
       "ip_verify\":true}}",
       "",
       0,
       {},
       "s",
       ""},
      {"long s folds to s",
       "{\"\xC5\xBFmtp\":{\"host\":\"h\"}}",
       "h",
       0,
       {},
       "",
       ""},
      {"comments of any shape passed over",
       R"({"_comment":{"a":[1,{"b":null}]},"smtp":{"host":"h","_x":[true]},"_":"note"})",
       "h",
       0,
       {},
       "",
       ""},
      {"null leaves text and section unchanged",
       R"({"smtp":{"host":"h","port":25},"smtp":null,"files":{"source":"s"},"files":{"source":null}})",
       "h",
       25,
       {},
       "s",
       ""},
      {"null empties a list",
       R"({"mail":{"to":["a"]},"mail":{"to":null}})",
       "",
       0,
       {},
       "",
       ""},
      {"later key wins", R"({"smtp":{"port":1,"port":2}})", "", 2, {}, "", ""},
      {"later list replaces",
       R"({"mail":{"to":["a","b"],"to":["c"]}})",
       "",
       0,
       {"c"},
       "",
       ""},
      {"section given twice is laid over",
       R"({"files":{"source":"a","source_regex":"r"},"files":{"source":"b"}})",
       "",
       0,
       {},
       "b",
       "r"},
      {"null inside a list",
       R"({"mail":{"to":["a",null]}})",
       "",
       0,
       {"a", ""},
       "",
       ""},
      {"port bounds", R"({"smtp":{"port":65535}})", "", 65535, {}, "", ""},
  };
  // A fresh config per case, so a value from one document cannot pass for another's.
  for (const Case& c : cases) {
    appConfig cfg;
    Error e = Decode(c.doc, &cfg);
    // The decoder's message is printed with the case name, so a failure says why the document was
    // refused.
    EXPECT_FALSE(e) << c.name << ": " << e.message();
    EXPECT_EQ(cfg.SMTP.Host, c.host) << c.name;
    EXPECT_EQ(cfg.SMTP.Port, c.port) << c.name;
    EXPECT_EQ(cfg.Mail.To, c.to) << c.name;
    EXPECT_EQ(cfg.Files.Source, c.source) << c.name;
    EXPECT_EQ(cfg.Files.SourceRegex, c.regex) << c.name;
  }
}

// Each document must fail with exactly this message. Example for the first unknown key:
// "source_regex" closes its quote at byte 22, the mark is left on the colon at 23, and the value
// starts at byte 24, reported as column 25.
TEST(DecodeConfigTest, Failures) {
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {"", "the file is empty"},
      {" \n\t\r\n", "the file is empty"},
      {R"({"mail":{"source_regex":"x"}})",
       R"(unknown key "mail.source_regex" (line 1, column 25); "source_regex" belongs in the "files" section)"},
      {R"({"smtp":{"oauth2":{},"from":"a@b"}})",
       R"(unknown key "smtp.from" (line 1, column 29); "from" belongs in the "mail" section)"},
      {R"({"files":{"move_destination":"a"}})",
       R"(unknown key "files.move_destination" (line 1, column 30); did you mean "destination"?)"},
      {R"({"mail":{"bcc":[]}})",
       R"(unknown key "mail.bcc" (line 1, column 16); did you mean "blind_copy"?)"},
      {"{\n  # scans\n}",
       "parse error at line 2, column 3: syntax error while parsing object "
       "key - invalid literal; last read: '{<U+000A>  #'; expected string "
       "literal; JSON has no comments; use a key that begins with _"},
      {R"({"files":{"source_regex":"\.pdf$"}})",
       "parse error at line 1, column 28: syntax error while parsing value - "
       "invalid string: forbidden character after backslash; last read: "
       "'\"\\.'; write \\\\ for a backslash"},
      {R"({"smtp": {"host": "h")", "unexpected EOF"},
      {R"({"smtp": {"host": "h)", "unexpected EOF"},
      {"{", "unexpected EOF"},
      {"\xEF\xBB\xBF{}",
       "line 1, column 1: the file starts with a UTF-8 byte-order mark; save "
       "it without one"},
      {R"({"smtp":{"port":"25"}})",
       R"("smtp.port" must be an integer from 0 to 65535, not a string (line 1, column 17))"},
      {R"({"smtp":{"port":65536}})",
       R"("smtp.port" must be an integer from 0 to 65535, not a number out of range (line 1, column 17))"},
      {R"({"smtp":{"port":-1}})",
       R"("smtp.port" must be an integer from 0 to 65535, not a number with a sign, fraction or exponent (line 1, column 17))"},
      {R"({"smtp":{"port":25.0}})",
       R"("smtp.port" must be an integer from 0 to 65535, not a number with a sign, fraction or exponent (line 1, column 17))"},
      {R"({"smtp":{"port":2.5e1}})",
       R"("smtp.port" must be an integer from 0 to 65535, not a number with a sign, fraction or exponent (line 1, column 17))"},
      {R"({"files":{"min_age_seconds":-1}})",
       R"("files.min_age_seconds" must be an integer of 0 or more, not a number with a sign, fraction or exponent (line 1, column 29))"},
      {R"({"files":{"min_age_seconds":"60"}})",
       R"("files.min_age_seconds" must be an integer of 0 or more, not a string (line 1, column 29))"},
      {R"({"files":{"min_age_seconds":1e3}})",
       R"("files.min_age_seconds" must be an integer of 0 or more, not a number with a sign, fraction or exponent (line 1, column 29))"},
      {R"({"mail":{"max_size":-1}})",
       R"("mail.max_size" must be an integer of 0 or more, not a number with a sign, fraction or exponent (line 1, column 21))"},
      {R"({"mail":{"max_size":"25 MB"}})",
       R"("mail.max_size" must be an integer of 0 or more, not a string (line 1, column 21))"},
      {R"({"mail":{"max_size":2.5e7}})",
       R"("mail.max_size" must be an integer of 0 or more, not a number with a sign, fraction or exponent (line 1, column 21))"},
      {R"({"mail":{"split":"yes"}})",
       R"("mail.split" must be true or false, not a string (line 1, column 18))"},
      {R"({"smtp":{"ssl":"true"}})",
       R"("smtp.ssl" must be true or false, not a string (line 1, column 16))"},
      {R"({"send_without_files":1})",
       R"("send_without_files" must be true or false, not a number (line 1, column 23))"},
      {R"({"mail":{"subject":5}})",
       R"("mail.subject" must be a string, not a number (line 1, column 20))"},
      {"{\n  \"mail\": {\"to\": \"a@b\"}\n}",
       R"("mail.to" must be an array of strings, not a string (line 2, column 18))"},
      {R"({"mail":{"to":["a",1]}})",
       R"("mail.to" must be a string, not a number (line 1, column 20))"},
      {R"({"mail":{"to":[["a"]]}})",
       R"("mail.to" must be a string, not an array (line 1, column 16))"},
      {R"({"files":[]})",
       R"("files" must be an object, not an array (line 1, column 10))"},
      {R"({"smtp":"x"})",
       R"("smtp" must be an object, not a string (line 1, column 9))"},
      {"[]",
       "the configuration must be an object, not an array (line 1, column 1)"},
      // A misspelt key would leave its setting empty: an empty filter picks
      // every file, a missing delete mails the same files on every run.
      {"{\n  \"files\": {\n    \"souce_regex\": \"\\\\.pdf$\",\n    "
       "\"delete_source_files\": true\n  }\n}",
       R"(unknown key "files.souce_regex" (line 3, column 20); did you mean "source_regex"?)"},
      {R"({"files":{"delete_source_file":true}})",
       R"(unknown key "files.delete_source_file" (line 1, column 32); did you mean "delete_source_files"?)"},
      {R"({"files":{"sourceRegex":"x"}})",
       R"(unknown key "files.sourceRegex" (line 1, column 25); did you mean "source_regex"?)"},
      {R"({"SMPT":{"host":"h"}})",
       R"(unknown key "SMPT" (line 1, column 9); did you mean "smtp"?)"},
      {R"({"smtp":{"hots":"h"}})",
       R"(unknown key "smtp.hots" (line 1, column 17); did you mean "host"?)"},
      {R"({"Mail":{"to":[],"extra":{"a":1}}})",
       R"(unknown key "mail.extra" (line 1, column 26))"},
      {R"({"mail":{"to":[]},"x":1})", R"(unknown key "x" (line 1, column 23))"},
      {"{\"files\":{\"\xE2\x84\xAA"
       "ey\":1}}",
       "unknown key \"files.\xE2\x84\xAA"
       "ey\" (line 1, column 19)"},
      // Only the first value is read: a second one, or a stray brace, is
      // something the operator did not mean.
      {R"({"smtp":{"host":"h"}} {"smtp":{"host":"x"}})",
       "unexpected text after the configuration (line 1, column 23)"},
      {"{\n  \"smtp\": {\"host\": \"h\"}\n}\n}\n",
       "unexpected text after the configuration (line 4, column 1)"},
      {"null x", "unexpected text after the configuration (line 1, column 6)"},
      {"42",
       "the configuration must be an object, not a number (line 1, column 1)"},
  };
  // message() is compared even where a test expects the text of a syntax error, so the stripped
  // library text is pinned down too.
  for (const Case& c : cases) {
    appConfig cfg;
    EXPECT_EQ(Decode(c.doc, &cfg).message(), c.error) << c.doc;
  }
}

// The Kelvin sign inside a key matches the key's "k", so the flag is set as if the key were
// spelled plainly.
TEST(DecodeConfigTest, KelvinSignMatchesAK) {
  appConfig cfg;
  ASSERT_FALSE(
      Decode("{\"smtp\":{\"insecure_s\xE2\x84\xAAip_verify\":true}}", &cfg));
  EXPECT_TRUE(cfg.SMTP.InsecureSkipVerify);
}

// Only checks that a syntax error carries a line and column and that the library's
// "json.exception" tag is removed; the exact column is not fixed.
TEST(DecodeConfigTest, SyntaxErrorsSayWhere) {
  appConfig cfg;
  Error e = Decode("{\n  \"smtp\": {\"host\" \"h\"}\n}", &cfg);
  EXPECT_THAT(e.message(), ::testing::HasSubstr("line 2, column"));
  EXPECT_THAT(e.message(),
              ::testing::Not(::testing::HasSubstr("json.exception")));
}

// The second call sees the pattern "(" but returns the same cached pointer, because compiling
// happens once.
TEST(SourceRegexTest, CompilesOnceAndCaches) {
  appConfig c;
  c.Files.SourceRegex = R"((?i)\.PDF$)";
  const RE2* first = nullptr;
  const RE2* second = nullptr;
  ASSERT_FALSE(c.getFilesSourceRegex(&first));
  c.Files.SourceRegex = "(";  // no effect once compiled
  ASSERT_FALSE(c.getFilesSourceRegex(&second));
  EXPECT_EQ(first, second);
  // (?i) makes the match ignore case, and $ anchors it to the end, so a name ending in ".bak"
  // misses.
  EXPECT_TRUE(RE2::PartialMatch("a.Pdf", *first));
  EXPECT_FALSE(RE2::PartialMatch("a.pdf.bak", *first));
}

// A failed compile leaves the cache empty, so the same error comes back and a later valid pattern
// is compiled.
TEST(SourceRegexTest, FailedCompileStoresNothing) {
  appConfig c;
  c.Files.SourceRegex = "(";
  const RE2* re = nullptr;
  EXPECT_EQ(c.getFilesSourceRegex(&re).message(), "missing ): (");
  EXPECT_EQ(c.Files.compiledSourceRegex, nullptr);
  EXPECT_EQ(c.getFilesSourceRegex(&re).message(), "missing ): (");  // again
  // An empty pattern compiles and matches any name, which is why a misspelt "source_regex" must
  // fail decoding rather than leave the filter empty.
  c.Files.SourceRegex = "";
  ASSERT_FALSE(c.getFilesSourceRegex(&re));
  EXPECT_TRUE(RE2::PartialMatch("anything", *re));
}

// Patterns are matched partially with RE2 syntax: an unanchored pattern matches anywhere in the
// name, "." does not match a newline, and \pL matches a non-ASCII letter.
TEST(SourceRegexTest, Re2Syntax) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {R"(\.pdf$)", "a.pdf", true},
      {R"(\.pdf$)", "a.PDF", false},
      {"pdf", "x.pdf.bak", true},
      {"^a", "ba", false},
      {R"(^\d+\.txt$)", "10.txt", true},
      {"a.b", "a\nb", false},
      {R"(\pL+\.txt)", "\xc3\xbc.txt", true},
  };
  for (const Case& c : cases) {
    appConfig cfg;
    cfg.Files.SourceRegex = c.pattern;
    const RE2* re = nullptr;
    ASSERT_FALSE(cfg.getFilesSourceRegex(&re)) << c.pattern;
    EXPECT_EQ(RE2::PartialMatch(c.name, *re), c.match)
        << c.pattern << " " << c.name;
  }
  // RE2 has no lookahead, so this pattern must fail to compile.
  appConfig lookaround;
  lookaround.Files.SourceRegex = "a(?=b)";
  const RE2* re = nullptr;
  EXPECT_TRUE(lookaround.getFilesSourceRegex(&re));
}

}  // namespace
}  // namespace parcelo::app

namespace parcelo::app {
namespace {

// The OAuth2 keys follow the same case-insensitive matching as the rest, as "OAuth2", "Tenant" and
// "CLIENT_CERTIFICATE_FILE" show. The username in the same smtp object must still be read.
TEST(DecodeConfigTest, OAuth2Section) {
  appConfig c;
  ASSERT_FALSE(DecodeConfig(R"({"smtp": {"username": "box@example.com",
    "OAuth2": {"provider": "microsoft", "Tenant": "t", "token_url": "u",
               "grant": "g", "client_id": "i", "client_secret": "s",
               "client_secret_file": "sf", "CLIENT_CERTIFICATE_FILE": "cf",
               "client_key_file": "kf", "service_account_file": "sa",
               "refresh_token_file": "rt", "token_file": "tf",
               "scope": "sc", "state_file": "st", "proxy": "px"}}})",
                            &c));
  const oauth::Config& o = c.OAuth2;
  EXPECT_EQ(o.Provider, "microsoft");
  EXPECT_EQ(o.Tenant, "t");
  EXPECT_EQ(o.TokenURL, "u");
  EXPECT_EQ(o.Grant, "g");
  EXPECT_EQ(o.ClientID, "i");
  EXPECT_EQ(o.ClientSecret, "s");
  EXPECT_EQ(o.ClientSecretFile, "sf");
  EXPECT_EQ(o.ClientCertificateFile, "cf");
  EXPECT_EQ(o.ClientKeyFile, "kf");
  EXPECT_EQ(o.ServiceAccountFile, "sa");
  EXPECT_EQ(o.RefreshTokenFile, "rt");
  EXPECT_EQ(o.TokenFile, "tf");
  EXPECT_EQ(o.Scope, "sc");
  EXPECT_EQ(o.StateFile, "st");
  EXPECT_EQ(o.Proxy, "px");
  EXPECT_EQ(c.SMTP.Username, "box@example.com");

  // The error path runs through both sections, and the column is that of the value after "grant".
  appConfig bad;
  EXPECT_EQ(
      DecodeConfig(R"({"smtp": {"oauth2": {"grant": 1}}})", &bad).message(),
      "\"smtp.oauth2.grant\" must be a string, not a number (line 1, "
      "column 31)");
  // A null section is accepted and fills nothing, so OAuth2 stays empty.
  appConfig none;
  ASSERT_FALSE(DecodeConfig(R"({"smtp": {"oauth2": null}})", &none));
  EXPECT_TRUE(none.OAuth2.Empty());
}

}  // namespace
}  // namespace parcelo::app

/*
 * Tests the header encoders at their exact limits. For a Subject line, it checks where
 * EncodedWords ends one word and starts the next, and that a long mixed text folds within
 * 78-column lines and 75-column words and decodes back whole. It checks where ExtendedParameter
 * switches from one parameter to numbered sections and how full each section gets, and which
 * values HasNonAscii and NeedsExtendedValue flag. Lines splits a folded header at each CR LF so
 * every physical line can be measured.
 */
#include "smtp/header_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/base64.h"

namespace parcelo::smtp {
namespace {

// "Subject: " leaves 69 columns on the first line, 42 bytes of text in one
// word; a later line's word (75 columns) holds 45 bytes.
constexpr size_t kSubjectFirst = 69;
// A 78-column line less its folding space. Words are capped at 75, so this gives (75 - 12) / 4 * 3
// = 45 bytes.
constexpr size_t kSubjectRest = 77;

// The piece after the last CR LF, or all of `text` when there is none, is always pushed, so n
// breaks give n + 1 lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// With the first word's 42-byte capacity: 42 a's fill it and a 43rd goes alone into a second word.
// A 3-byte character after 40 a's would need 43 bytes, so it moves on whole. After 41 a's, an
// incomplete sequence counts one byte at a time, so its first byte fills the word to 42.
TEST(EncodedWordsTest, Boundaries) {
  const std::string a40(40, 'a');
  const std::string ja = "\xe8\xab\x8b";  // 請, three bytes
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"one word", "Rechnung M\xc3\xa4rz", "=?utf-8?B?UmVjaG51bmcgTcOkcno=?="},
      {"bytes that are not UTF-8 go as they are", "\xff\xfe\xc3",
       "=?utf-8?B?//7D?="},
      {"first word full", a40 + "aa",
       "=?utf-8?B?" + Base64Encode(a40 + "aa") + "?="},
      {"one byte more starts a second word", a40 + "aaa",
       "=?utf-8?B?" + Base64Encode(a40 + "aa") + "?=\r\n =?utf-8?B?YQ==?="},
      {"a character that would not fit whole moves on", a40 + ja,
       "=?utf-8?B?" + Base64Encode(a40) + "?=\r\n =?utf-8?B?" +
           Base64Encode(ja) + "?="},
      {"an invalid byte fills the word up", a40 + "a\xe8\xab",
       "=?utf-8?B?" + Base64Encode(a40 + "a\xe8") + "?=\r\n =?utf-8?B?qw==?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodedWords(c.text, kSubjectFirst, kSubjectRest), c.want);
  }
}

TEST(EncodedWordsTest, LongTextFoldsWithinTheLimits) {
  std::string text;
  // Each repetition is a 3-byte character, a 4-byte character and a space, 8 bytes, 480 in all.
  // After the first word's 42 bytes that needs ten more 45-byte words, hence more than 10 lines.
  for (int i = 0; i < 60; ++i) text += "\xe8\xab\x8b\xf0\x9f\x93\x84 ";
  std::string folded =
      "Subject: " + EncodedWords(text, kSubjectFirst, kSubjectRest);
  std::string decoded;
  std::vector<std::string> lines = Lines(folded);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first word starts after "Subject: " (9 columns), and a later word starts after its
    // folding space.
    std::string word = lines[i].substr(i == 0 ? 9 : 1);
    EXPECT_LE(lines[i].size(), 78u) << i;
    EXPECT_LE(word.size(), 75u) << i;
    if (i > 0) {
      EXPECT_EQ(lines[i][0], ' ');
    }
    ASSERT_TRUE(word.starts_with("=?utf-8?B?") && word.ends_with("?="));
    std::string bytes;
    // Strips the 10-character "=?utf-8?B?" and the 2-character "?=" before decoding.
    ASSERT_FALSE(Base64Decode(word.substr(10, word.size() - 12), &bytes));
    // Every word holds whole characters: 4, 3 or 1 bytes each.
    EXPECT_FALSE(bytes.starts_with("\x9f") || bytes.starts_with("\x93") ||
                 bytes.starts_with("\x84") || bytes.starts_with("\xab") ||
                 bytes.starts_with("\x8b"))
        << i;
    decoded += bytes;
  }
  // Joining the words' bytes gives back the text, so nothing was lost, repeated or reordered.
  EXPECT_EQ(decoded, text);
  EXPECT_GT(lines.size(), 10u);
}

TEST(ExtendedParameterTest, Boundaries) {
  // After "Content-Disposition: attachment" (31 columns) a single
  // parameter holds 28 columns of value; a first section 57, a later one 64.
  constexpr size_t kUsed = 31;
  const std::string ae = "\xc3\xa4";  // ä, "%C3%A4"
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"escapes what is not an attribute-char", "a \"b\\'*%.pdf",
       "; filename*=utf-8''a%20%22b%5C%27%2A%25.pdf"},
      {"a full line", ae + std::string(22, 'x'),
       "; filename*=utf-8''%C3%A4" + std::string(22, 'x')},
      {"one more goes into sections", ae + std::string(23, 'x'),
       ";\r\n filename*0*=utf-8''%C3%A4" + std::string(23, 'x')},
      {"a full first section", std::string(58, 'x'),
       ";\r\n filename*0*=utf-8''" + std::string(57, 'x') +
           ";\r\n filename*1*=x"},
      {"a character is not split between sections", std::string(56, 'x') + ae,
       ";\r\n filename*0*=utf-8''" + std::string(56, 'x') +
           ";\r\n filename*1*=%C3%A4"},
      {"a full later section", std::string(57 + 64 + 1, 'x'),
       ";\r\n filename*0*=utf-8''" + std::string(57, 'x') +
           ";\r\n filename*1*=" + std::string(64, 'x') + ";\r\n filename*2*=x"},
  };
  // Single form: "; filename*=utf-8''" takes 19 columns, so 31 + 19 + 28 = 78. %C3%A4 plus 22 x's
  // is 28 and fits, while 23 x's make 79 and go to sections. A section line is "\r\n
  // filename*0*=utf-8''" (22), giving 78 + 2 - 22 - 1 = 57; a later one (15) gives 64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = ExtendedParameter("filename", c.value, kUsed);
    EXPECT_EQ(got, c.want);
    std::vector<std::string> lines =
        Lines("Content-Disposition: attachment" + got);
    // Each physical line, the header name included, stays within 78 columns.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 78u);
  }
}

// HasNonAscii lets quotes and tabs pass. NeedsExtendedValue also flags a tab, DEL, a quote and a
// backslash, while apostrophes, parentheses, "=", ";", "," and spaces stay plain.
TEST(HeaderValueTest, WhatNeedsEncoding) {
  EXPECT_FALSE(HasNonAscii("plain \"text\"\t"));
  EXPECT_TRUE(HasNonAscii("M\xc3\xa4rz"));
  EXPECT_TRUE(HasNonAscii("\x80"));
  for (const char* plain : {"report 2024.pdf", "a'b(c)=d;e,f.pdf"}) {
    EXPECT_FALSE(NeedsExtendedValue(plain)) << plain;
  }
  for (const char* odd :
       {"M\xc3\xa4rz.pdf", "we\"ird", "back\\slash", "tab\t", "del\x7f"}) {
    EXPECT_TRUE(NeedsExtendedValue(odd)) << odd;
  }
}

}  // namespace
}  // namespace parcelo::smtp

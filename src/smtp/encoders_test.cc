/*
 * Tests the body encoders through a string writer. The quoted-printable cases cover escaping, soft
 * breaks and line breaks, with a round trip over 3000 mixed bytes. The base64 line encoder is
 * checked for line lengths under every way of cutting its input into writes. The one-shot base64
 * encode, the strict decode and the group encoder are checked as well. QP and Lines each run one
 * encoder to Close and return what reached the writer, so every case compares the complete output,
 * trailing breaks included.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/writer.h"
#include "smtp/base64.h"
#include "smtp/base64_line_encoder.h"
#include "smtp/quoted_printable.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::smtp {
namespace {

// Gives the encoder the whole input in one Write and reads the writer only after Close, so a case
// sees everything the encoder produced.
std::string QP(std::string_view in) {
  StringWriter out;
  QuotedPrintableEncoder qp(&out);
  EXPECT_FALSE(qp.Write(in));
  EXPECT_FALSE(qp.Close());
  return out.data();
}

TEST(QuotedPrintableTest, Rules) {
  // Lines of 72 to 75 plain bytes probe the 76-column limit. An escape takes three columns and a
  // soft break one more, so 72 + "=3D" stays on its line while 73 + "=3D" moves after a soft
  // break, as the cases below show.
  const std::string l75(75, 'a'), l72(72, 'a'), l73(73, 'a'), l74(74, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"gr\xc3\xbc\xc3\x9f", "gr=C3=BC=C3=9F"},
      {"tab\tin", "tab\tin"},
      {std::string("nul\0!", 5), "nul=00!"},
      {"del\x7f", "del=7F"},
      {"ends with space ", "ends with space=20"},
      {"ends with tab\t", "ends with tab=09"},
      {"a \nb", "a=20\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"\n", "\r\n"},
      {"a\r=\nb", "a\r\n=3D\r\nb"},  // the LF does not follow the CR
      {std::string(100, 'x'),
       std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
      {l75, l75},
      {l75 + "b", l75 + "=\r\nb"},
      {l72 + "=", l72 + "=3D"},
      {l73 + "=", l73 + "=\r\n=3D"},
      {l74 + " ", l74 + "=\r\n=20"},
      {l72 + " ", l72 + "=20"},
      {l74 + " \nx", l74 + "=\r\n=20\r\nx"},
      {l75 + " ", l75 + "=\r\n=20"},
  };
  for (const Case& c : cases) EXPECT_EQ(QP(c.in), c.want) << c.in;
}

// Lines, soft or hard, stay within 76 characters for arbitrary bytes, and decoding the output
// gives back the input with its breaks normalised.
TEST(QuotedPrintableTest, LinesNeverExceed76AndRoundTrip) {
  std::string in;
  // 7919 % 256 is 239, which is odd, so every 256 consecutive values of i give each byte value
  // once. The input therefore holds plain bytes, escapes, spaces, tabs, CRs and LFs.
  for (int i = 0; i < 3000; ++i) in += static_cast<char>((i * 7919) % 256);
  std::string out = QP(in);
  // Measures each line without its CR LF. When no break is left, the last piece runs to the end of
  // the output.
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  // Decode: soft breaks vanish, =XX become bytes, CR LF stays a break.
  std::string back;
  // A minimal decoder for this output: "=\r\n" is a soft break and is dropped, any other "=" takes
  // the next two hex digits as one byte, and everything else is copied.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '=' && out.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (out[i] == '=') {
      back += static_cast<char>(std::stoi(out.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      back += out[i];
    }
  }
  // Builds the expected text: CR LF, a lone CR and a lone LF each become one CR LF, as the encoder
  // writes them.
  std::string want;  // line breaks of the input come back as CR LF
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      want += "\r\n";
      ++i;
    } else if (in[i] == '\r' || in[i] == '\n') {
      want += "\r\n";
    } else {
      want += in[i];
    }
  }
  EXPECT_EQ(back, want);
}

// Feeds the input in writes of `piece` bytes, the last one possibly shorter, so one case can be
// cut across the 3-byte groups and the 57-byte lines.
std::string Lines(std::string_view in, size_t piece) {
  StringWriter out;
  Base64LineEncoder enc(&out);
  for (size_t i = 0; i < in.size(); i += piece) {
    EXPECT_FALSE(enc.Write(in.substr(i, piece)));
  }
  EXPECT_FALSE(enc.Close());
  return out.data();
}

// 57 input bytes make exactly one 76-column line (57 / 3 * 4 = 76), and a 58th byte starts a
// second line.
TEST(Base64LineEncoderTest, Lines) {
  const std::string line76 =
      "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
      "eHh4";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"x", "eA==\r\n"},
      {"xx", "eHg=\r\n"},
      {"xxx", "eHh4\r\n"},
      {std::string(57, 'x'), line76 + "\r\n"},
      {std::string(58, 'x'), line76 + "\r\neA==\r\n"},
      {std::string(114, 'x'), line76 + "\r\n" + line76 + "\r\n"},
      {"\xff\xfe\xfd", "//79\r\n"},
  };
  for (const Case& c : cases) {
    // Piece sizes cut inside a group, just before, at and after a full line, and hand over
    // everything at once. Every cut must give the same output.
    for (size_t piece : {1, 2, 56, 57, 58, 1000}) {
      EXPECT_EQ(Lines(c.in, piece), c.want) << c.in.size() << "/" << piece;
    }
  }
}

// A 32 KiB write reaches the writer as one write, not one per line. Once the writer fails, its
// error comes back from the encoder's Write with the message unchanged.
TEST(Base64LineEncoderTest, OneWritePerPieceAndErrorsPassThrough) {
  StringWriter out;
  Base64LineEncoder enc(&out);
  ASSERT_FALSE(enc.Write(std::string(32 * 1024, 'a')));
  EXPECT_EQ(out.writes(), 1);
  out.FailWith("broken pipe");
  EXPECT_EQ(enc.Write(std::string(100, 'a')).message(), "broken pipe");
}

// The decoder is strict: padding is required and must come last. Its error names the offset of the
// first byte it rejects; "YQ" fails at 2, where the padding should begin, and "not base64" fails
// at 3, its space.
TEST(Base64Test, EncodeAndStrictDecode) {
  EXPECT_EQ(Base64Encode(std::string("\0u\0p", 4)), "AHUAcA==");
  EXPECT_EQ(Base64Encode(""), "");
  struct Case {
    const char* in;
    const char* want;  // decoded, or the error
    bool ok;
  } cases[] = {
      {"VXNlcm5hbWU6", "Username:", true},
      {"", "", true},
      {"YQ==", "a", true},
      {"YWI=", "ab", true},
      {"YQ", "illegal base64 data at input byte 2", false},
      {"Y!==", "illegal base64 data at input byte 1", false},
      {"YQ==YQ==", "illegal base64 data at input byte 4", false},
      {"Y===", "illegal base64 data at input byte 1", false},
      {"not base64", "illegal base64 data at input byte 3", false},
  };
  for (const Case& c : cases) {
    std::string out;
    Error e = Base64Decode(c.in, &out);
    // On success the decoded text is compared, and on failure the error message. The next line
    // checks that an error is set exactly when the case expects one.
    EXPECT_EQ(c.ok ? out : e.message(), c.want) << c.in;
    EXPECT_EQ(static_cast<bool>(e), !c.ok) << c.in;
  }
}

// The block encoder against the definition, one 6-bit field at a time, for
// every length and alignment the line encoder can hand it.
TEST(Base64Test, BlockEncoderMatchesTheDefinition) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string input;
  // 167 is odd, so the truncated values run through every byte value, with the high bit set or
  // clear.
  for (int i = 0; i < 400; ++i)
    input.push_back(static_cast<char>(i * 167 + 13));
  // Offsets 0 to 3 move the start off any alignment. Sizes step by whole 3-byte groups up to what
  // fits in the 400 bytes.
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t size = 0; size + offset <= input.size(); size += 3) {
      const auto* in =
          reinterpret_cast<const unsigned char*>(input.data() + offset);
      std::string want;
      for (size_t i = 0; i < size; i += 3) {
        // Packs each group into 24 bits, first byte highest. The four 6-bit fields, taken from the
        // top, index the alphabet.
        unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        for (int shift : {18, 12, 6, 0}) want += kAlphabet[(v >> shift) & 63];
      }
      // Sized for 4 characters per group and filled with '?', so any position the encoder leaves
      // unwritten shows up. The returned count must match.
      std::string got(size / 3 * 4, '?');
      ASSERT_EQ(Base64EncodeGroups(in, size, got.data()), got.size());
      ASSERT_EQ(got, want) << "offset " << offset << " size " << size;
    }
  }
}

}  // namespace
}  // namespace parcelo::smtp

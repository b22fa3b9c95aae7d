/*
 * Builds the text of an outgoing mail: the header lines, then either a quoted-printable body or a
 * multipart/mixed body with one base64 part per file. Compose writes everything itself and hands
 * only each attachment's text to a callback. writeMessage uses that callback to stream the files.
 * MeasureMessage counts the same output through a DiscardWriter and replaces each attachment's
 * text with its computed encoded size. The Message-ID and boundary arrive ready-made from
 * DrawRandomParts; for measuring, zero-filled strings of the same lengths are used.
 */
#include "smtp/message.h"

#include <functional>
#include <vector>

#include "base/ascii.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/zone_offset.h"
#include "smtp/address.h"
#include "smtp/attachment_piece.h"
#include "smtp/base64_line_encoder.h"
#include "smtp/header_encoding.h"
#include "smtp/media_types.h"
#include "smtp/quoted_printable.h"
#include "smtp/subject.h"

namespace parcelo::smtp {
namespace {

// 16 random bytes give the 32 hexadecimal digits before the '@'.
constexpr size_t kMessageIdBytes = 16;
// The random bytes of a multipart boundary, written as twice as many
// hexadecimal digits.
constexpr size_t kBoundaryBytes = 30;

// Writes the text of one attachment part, after its header lines.
using AttachmentText = std::function<Error(Writer*, const SourceFile&)>;

// Addresses are separated by ';' with no space. An empty list gives empty text, so an empty To
// list still writes "To: ".
std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ';';
    out += HeaderAddress(list[i]);
  }
  return out;
}

// The two header lines and the blank line that ends the header block (or a part's header) come
// first, then the body. Write errors are not checked here, and a failed close is only logged,
// never returned.
void WriteBody(Writer* out, const Mail& mail, log::Logger* logger) {
  out->Write(mail.BodyIsHTML
                 ? "Content-Type: text/html; charset=\"utf-8\"\r\n"
                 : "Content-Type: text/plain; charset=\"utf-8\"\r\n")
      .Ignore();
  out->Write("Content-Transfer-Encoding: quoted-printable\r\n\r\n").Ignore();
  QuotedPrintableEncoder qp(out);
  qp.Write(mail.Body).Ignore();
  if (Error e = qp.Close(); e && logger != nullptr) {
    logger->Errorf("smtp.SendMail: Error closing quotedprintable writer: {}", e)
        .Ignore();
  }
}

// Streams one file through the base64 line encoder.
Error StreamAttachment(FileSystem& fs, Writer* out, const SourceFile& file) {
  // Reads from the file's current position in pieces of kAttachmentPiece bytes until a read
  // returns 0 bytes. The first read or encode error is returned at once, without calling Close.
  Base64LineEncoder encoder(out);
  std::vector<char> piece(kAttachmentPiece);
  for (;;) {
    size_t n = 0;
    if (Error e = fs.Read(file.fd, file.path, piece.data(), piece.size(), &n)) {
      return e;
    }
    if (n == 0) break;
    if (Error e = encoder.Write(std::string_view(piece.data(), n))) return e;
  }
  return encoder.Close();
}

// The bytes a file holds from its current position to its end.
Error RemainingBytes(FileSystem& fs, const SourceFile& file,
                     std::uint64_t* bytes) {
  FileIdentity id;
  mode_t mode = 0;
  if (Error e = fs.Stat(file.fd, file.path, &id, &mode)) return e;
  std::uint64_t position = 0;
  if (Error e = fs.Position(file.fd, file.path, &position)) return e;
  // A position past the end gives 0 rather than wrapping the unsigned subtraction.
  auto size = static_cast<std::uint64_t>(id.size);
  *bytes = size > position ? size - position : 0;
  return {};
}

// The header lines of an attachment part. A name that cannot be quoted as
// it is goes into filename* (RFC 2231), and also into an encoded name= for
// the readers that look only at Content-Type.
std::string AttachmentHead(const std::string& type, const std::string& name) {
  // A simple name gets one quoted filename= parameter. The Content-Type always ends with
  // charset="utf-8", after whatever parameters the table's type already carries.
  if (!NeedsExtendedValue(name)) {
    return fmt::format(
        "Content-Type: {}; charset=\"utf-8\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename={}\r\n",
        type, Quote(name));
  }
  constexpr std::string_view kNameStart = " name=\"";
  constexpr std::string_view kDisposition = "Content-Disposition: attachment";
  // Room for the closing quote on every line.
  std::string words = EncodedWords(
      name, kHeaderLineLength - kNameStart.size() - 1, kHeaderLineLength - 2);
  // The Content-Type line ends with ';' so the name parameter can follow on a folded line.
  // ExtendedParameter gets the column where the disposition text ends, and either continues that
  // line or folds, as the tests' expected texts show.
  return fmt::format(
      "Content-Type: {}; charset=\"utf-8\";\r\n{}{}\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "{}{}\r\n",
      type, kNameStart, words, kDisposition,
      ExtendedParameter("filename", name, kDisposition.size()));
}

// What opens the part of `file`: its boundary line and header lines.
std::string PartHead(const std::string& boundary, const SourceFile& file,
                     const MediaTypes& types) {
  // Only the base name decides the type and the name shown; a name with no extension, or an
  // unknown one, gets application/octet-stream.
  std::string name = BaseName(file.path);
  std::string stem, extension;
  SplitExtension(name, &stem, &extension);
  std::string type;
  if (!extension.empty()) type = types.Lookup(extension);
  if (type.empty()) type = "application/octet-stream";
  // The leading CRLF belongs to the delimiter; when there is no body part, it is also the blank
  // line that ends the message header. The head depends only on the boundary, the path and the
  // table, never on the file's content, which is what lets MeasureMessage size it.
  return fmt::format("\r\n--{}\r\n{}\r\n", boundary,
                     AttachmentHead(type, name));
}

Error Compose(Writer* out, const Mail& mail, const SourceFiles& files,
              log::Logger* logger, std::time_t now, const RandomParts& random,
              const MessageSources& sources,
              const AttachmentText& attachment_text) {
  // Bcc is deliberately not written: every recipient would see the blind
  // copies. They still get the mail through the envelope.
  std::string head =
      fmt::format("Date: {}\r\n", FormatRFC5322(now, *sources.zone));
  // The domain comes from the sender's envelope address; MessageIdDomain supplies "localhost" when
  // that has none usable.
  head += fmt::format("Message-ID: <{}@{}>\r\n", random.message_id,
                      MessageIdDomain(EnvelopeAddress(mail.From)));
  // SubjectLine supplies its own line ending, unlike the format strings around it.
  head += SubjectLine(mail.Subject);
  head += fmt::format("From: {}\r\n", HeaderAddress(mail.From));
  head += fmt::format("To: {}\r\n", Join(mail.To));
  if (!mail.Copy.empty()) head += fmt::format("Cc: {}\r\n", Join(mail.Copy));
  head += "MIME-Version: 1.0\r\n";

  // Without files the message is single-part: WriteBody's Content-Type lines extend the header
  // block. The final CRLF either ends an empty header block or follows the encoded body.
  if (files.empty()) {
    out->Write(head).Ignore();
    if (!mail.Body.empty()) WriteBody(out, mail, logger);
    out->Write("\r\n").Ignore();
    return {};
  }

  const std::string& boundary = random.boundary;
  head += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n",
                      boundary);
  out->Write(head).Ignore();
  // The body part, when there is one, always comes before the attachments; its delimiter's leading
  // CRLF makes the blank line after the header block.
  if (!mail.Body.empty()) {
    out->Write(fmt::format("\r\n--{}\r\n", boundary)).Ignore();
    WriteBody(out, mail, logger);
  }

  for (const SourceFile& file : files) {
    out->Write(PartHead(boundary, file, *sources.types)).Ignore();
    // A failed attachment stops the message at once: no later part and no closing delimiter is
    // written, and the error names the file by its base name.
    if (Error e = attachment_text(out, file)) {
      return e.Context(
          fmt::format("SMTP error (during transmission of attachment {})",
                      Quote(BaseName(file.path))));
    }
  }
  // The closing delimiter is written only when every attachment succeeded.
  out->Write(fmt::format("\r\n--{}--\r\n", boundary)).Ignore();
  return {};
}

}  // namespace

std::string FormatRFC5322(std::time_t t, const TimeZone& zone) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  // Day and month names are fixed English, whatever the C locale. tm_gmtoff gives the offset:
  // -12600 seconds prints as -0330.
  const std::tm tm = zone.Local(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}",
                     kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     FormatZoneOffset(tm.tm_gmtoff, ""));
}

std::string MessageIdDomain(const std::string& from) {
  // Uses the last '@', so "a@b@mail-1.example.org" gives "mail-1.example.org". Only letters of
  // either case, digits, '-' and '.' are allowed; any other byte, or an empty domain, yields
  // "localhost".
  size_t at = from.rfind('@');
  std::string domain = at == std::string::npos ? "" : from.substr(at + 1);
  bool valid = !domain.empty();
  for (char c : domain) {
    char l = AsciiLower(c);
    bool allowed = (l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.';
    if (!allowed) valid = false;
  }
  return valid ? domain : "localhost";
}

Error DrawRandomParts(RandomSource& random, RandomParts* parts) {
  // The Message-ID is drawn first, so when drawing the boundary then fails, parts->message_id has
  // already been overwritten.
  if (Error e = RandomHex(random, kMessageIdBytes, &parts->message_id)) {
    return e.Context("could not make a Message-ID");
  }
  if (Error e = RandomHex(random, kBoundaryBytes, &parts->boundary)) {
    return e.Context("could not make a MIME boundary");
  }
  return {};
}

Error writeMessage(Writer* out, const Mail& mail, const SourceFiles& files,
                   log::Logger* logger, std::time_t now,
                   const RandomParts& random, const MessageSources& sources) {
  // Streams each file from its current position, reading through sources.fs.
  return Compose(out, mail, files, logger, now, random, sources,
                 [&](Writer* w, const SourceFile& file) {
                   return StreamAttachment(*sources.fs, w, file);
                 });
}

Error MessageSize(const Mail& mail, const SourceFiles& files, std::time_t now,
                  const MessageSources& sources, std::uint64_t* size) {
  MessageSizes sizes;
  if (Error e = MeasureMessage(mail, files, now, sources, &sizes)) return e;
  *size = sizes.frame;
  // Adds every file's part, so this is the size of the message that attaches all of files.
  for (std::uint64_t part : sizes.parts) *size += part;
  return {};
}

Error MeasureMessage(const Mail& mail, const SourceFiles& files,
                     std::time_t now, const MessageSources& sources,
                     MessageSizes* sizes) {
  // Only the lengths of the random parts matter here.
  RandomParts random{std::string(2 * kBoundaryBytes, '0'),
                     std::string(2 * kMessageIdBytes, '0')};
  // Cleared because parts is filled by push_back, one entry per file in order.
  sizes->parts.clear();
  std::uint64_t heads = 0;
  DiscardWriter counter;
  // A null logger, so a body encoder's close failure is not logged while measuring.
  Error e = Compose(
      &counter, mail, files, nullptr, now, random, sources,
      [&](Writer*, const SourceFile& file) -> Error {
        std::uint64_t bytes = 0;
        // The size comes from stat and the position only, and nothing is read, so the files stay
        // where they are for the writeMessage that follows. A stat or position error comes back
        // with the same attachment context as a failed transmission.
        if (Error e = RemainingBytes(*sources.fs, file, &bytes)) return e;
        std::uint64_t head =
            PartHead(random.boundary, file, *sources.types).size();
        heads += head;
        // TextSize gives the length Base64LineEncoder writes for that many bytes, so each part is
        // its head plus its text without reading the file.
        sizes->parts.push_back(head + Base64LineEncoder::TextSize(bytes));
        return {};
      });
  if (e) return e;
  // The counter saw the head of every part, but none of its text.
  sizes->frame = counter.bytes() - heads;
  return {};
}

}  // namespace parcelo::smtp

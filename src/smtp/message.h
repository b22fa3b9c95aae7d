#ifndef PARCELO_SMTP_MESSAGE_H_
#define PARCELO_SMTP_MESSAGE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "base/random_source.h"
#include "base/time_zone.h"
#include "base/writer.h"
#include "log/logger.h"
#include "smtp/mail.h"
#include "smtp/media_types.h"
#include "smtp/source_file.h"

namespace parcelo::smtp {

// What the message text reads besides the mail: the attachments' bytes
// and sizes through `fs`, their media types from `types`.
struct MessageSources {
  FileSystem* fs = &DiskFileSystem();
  const MediaTypes* types = &MediaTypes::System();
  const TimeZone* zone = &SystemTimeZone();  // of the Date header
};

// The parts of a message drawn from the random source: drawn before the
// connection is made, so that a source that fails sends nothing.
struct RandomParts {
  std::string boundary;    // used only by a message with files
  std::string message_id;  // before the "@"
};
Error DrawRandomParts(RandomSource& random, RandomParts* parts);

// Writes the whole message text for `mail` with `files` attached to `out`:
// the header block dated `now`, then a quoted-printable text body, or a
// multipart/mixed body with base64 attachments streamed from the files.
// Only a failed attachment is returned; other write failures surface when
// the data phase is closed. `logger` may be null.
Error writeMessage(Writer* out, const Mail& mail, const SourceFiles& files,
                   log::Logger* logger, std::time_t now,
                   const RandomParts& random, const MessageSources& sources);

// The exact number of bytes writeMessage writes for `mail` and `files` (as
// they are now, from their current positions) dated `now`: every part of
// the text follows from the sizes alone, so nothing is read. This is the
// size RFC 1870 has a client declare.
Error MessageSize(const Mail& mail, const SourceFiles& files, std::time_t now,
                  const MessageSources& sources, std::uint64_t* size);

// The sizes MessageSize adds up, for sharing files among messages: the
// message for `mail` that attaches any non-empty selection of `files` has
// `frame` bytes plus the `parts` of the files it attaches (no part depends
// on its neighbours). Without files, `frame` is the whole message.
struct MessageSizes {
  std::uint64_t frame = 0;
  std::vector<std::uint64_t> parts;  // one for each file, in order
};
Error MeasureMessage(const Mail& mail, const SourceFiles& files,
                     std::time_t now, const MessageSources& sources,
                     MessageSizes* sizes);

// `t` in local time as an RFC 5322 date: "Thu, 07 Mar 2024 09:05:03 +0100".
std::string FormatRFC5322(std::time_t t, const TimeZone& zone);

// The domain of a Message-ID for mail from `from`: the text after its last
// "@", or "localhost" when that is empty or not a domain name.
std::string MessageIdDomain(const std::string& from);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_MESSAGE_H_

#ifndef PARCELO_SMTP_ATTACHMENT_PIECE_H_
#define PARCELO_SMTP_ATTACHMENT_PIECE_H_

#include <cstddef>

#include "smtp/base64_line_encoder.h"

namespace parcelo::smtp {

// A file goes into its message in pieces of this many bytes.
inline constexpr std::size_t kAttachmentPiece = 32 * 1024;

// The largest write the message makes to the data phase: a piece's base64
// lines, with the input of the unfinished line that the piece before held
// back.
inline constexpr std::size_t kLargestAttachmentWrite =
    Base64LineEncoder::TextSize(kAttachmentPiece +
                                Base64LineEncoder::kLineInput - 1);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_ATTACHMENT_PIECE_H_

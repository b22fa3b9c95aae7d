#ifndef PARCELO_SMTP_SUBJECT_H_
#define PARCELO_SMTP_SUBJECT_H_

#include <string>

namespace parcelo::smtp {

// The Subject header line, CR LF included, that every reader shows as
// `subject`. An ASCII subject goes as it is, unless a reader would change
// it: one that holds what looks like an encoded word ("=?...?="), or white
// space at either end, goes as encoded words; one whose line would pass
// 998 octets (RFC 5322 2.1.1) is folded at white space, or goes as encoded
// words when it cannot be. Any other subject goes as encoded words.
std::string SubjectLine(const std::string& subject);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_SUBJECT_H_

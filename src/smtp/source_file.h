#ifndef PARCELO_SMTP_SOURCE_FILE_H_
#define PARCELO_SMTP_SOURCE_FILE_H_

#include <string>
#include <vector>

namespace parcelo::smtp {

// A file opened for reading by the caller, lent to the sender: the sender
// reads it from its current position and leaves it open.
struct SourceFile {
  std::string path;  // as opened; its last element names the attachment
  int fd = -1;
};

using SourceFiles = std::vector<SourceFile>;

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_SOURCE_FILE_H_

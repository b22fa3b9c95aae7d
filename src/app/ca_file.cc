/*
 * Reads the CA file with a cap of 16 MiB, refuses one that holds only whitespace, and hands the
 * text to net::CheckCaCertificates.
 */
#include "app/ca_file.h"

#include "base/read_file.h"
#include "base/unique_fd.h"
#include "net/tls_config.h"

namespace parcelo::app {

namespace {
// Far more than any bundle of roots.
constexpr std::size_t kMaxCaFile = 16 * 1024 * 1024;
}  // namespace

Error CheckCaFile(FileSystem& fs, const std::string& path) {
  UniqueFd fd;
  if (Error e = fs.Open(path, &fd)) return e;
  std::string pem;
  if (Error e = ReadAll(fs, fd.get(), path, &pem, kMaxCaFile)) return e;
  // A file of only spaces, tabs and line ends counts as empty, the same as a zero-length one.
  if (pem.find_first_not_of(" \t\r\n") == std::string::npos) {
    return Error("the file is empty");
  }
  return net::CheckCaCertificates(pem);
}

}  // namespace parcelo::app

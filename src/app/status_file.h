#ifndef PARCELO_APP_STATUS_FILE_H_
#define PARCELO_APP_STATUS_FILE_H_

#include <re2/re2.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "base/random_source.h"

namespace parcelo::app {

// What a run leaves for monitoring.
struct RunStatus {
  std::time_t end = 0;
  int exit_status = 0;
  bool sent = false;  // a mail was delivered
  std::uint64_t sent_files = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t waiting = 0;    // matching files still in the folder
  std::int64_t oldest_age = 0;  // seconds; 0 when none waits
};

// `status` in the Prometheus text exposition format (the textfile
// collector of node_exporter reads it). `last_send` is the end of the last
// run that sent, this one's when it did; 0 when no run ever did.
std::string FormatStatus(const RunStatus& status, double last_send);

// The last send time that a status file written by FormatStatus holds.
std::optional<double> LastSendTime(std::string_view text);

// Counts the entries of `source` that are no folder, match `filter` and
// are none of `own`, and the age at `now` of the oldest of them by its
// modification time. A folder that cannot be listed counts as empty.
void CountWaiting(FileSystem& fs, const std::string& source, const RE2& filter,
                  const std::vector<FileIdentity>& own, std::time_t now,
                  std::uint64_t* waiting, std::int64_t* oldest_age);

// Writes `status` to `path` whole, readable by all (mode 0644), keeping
// the last send time of the file it replaces. `random` names the
// temporary file.
Error WriteStatusFile(FileSystem& fs, const std::string& path,
                      const RunStatus& status,
                      RandomSource& random = SystemRandom());

}  // namespace parcelo::app

#endif  // PARCELO_APP_STATUS_FILE_H_

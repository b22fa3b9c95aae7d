/*
 * Writes and reads back a Prometheus textfile describing the last run. FormatStatus renders seven
 * gauges, each with HELP and TYPE lines, through Gauge. LastSendTime parses one of those gauges
 * back out of an earlier file, so that WriteStatusFile can carry the last send time forward across
 * runs that send nothing. CountWaiting lists the source folder to count matching files other than
 * the run's own and to find the age of the oldest. WriteStatusFile writes the text to a temporary
 * file beside the target and commits it over the target.
 */
#include "app/status_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/read_file.h"
#include "base/whole_file.h"

namespace parcelo::app {
namespace {

// The one name both written by FormatStatus and searched for by LastSendTime, which keeps the two
// in step.
constexpr std::string_view kLastSend = "parcelo_last_send_time_seconds";
// A status file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxStatusFile = 64 * 1024;

// Appends one block. For example, name x, help h and value 5 give "# HELP x h\n# TYPE x gauge\nx
// 5\n".
void Gauge(std::string* out, std::string_view name, std::string_view help,
           std::string_view value) {
  *out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n{} {}\n", name, help,
                      name, name, value);
}

}  // namespace

std::string FormatStatus(const RunStatus& s, double last_send) {
  std::string out;
  Gauge(&out, "parcelo_last_run_end_time_seconds",
        "Unix time at which the last run of parcelo ended.",
        fmt::format("{}", s.end));
  Gauge(&out, "parcelo_last_run_exit_status",
        "Exit status of the last run: 0 when it went through.",
        fmt::format("{}", s.exit_status));
  Gauge(&out, kLastSend,
        "Unix time at which the last run that sent a mail ended; 0 for "
        "never.",
        fmt::format("{}", last_send));
  Gauge(&out, "parcelo_last_run_sent_files",
        "Files that the last run sent in mails the server accepted.",
        fmt::format("{}", s.sent_files));
  Gauge(&out, "parcelo_last_run_sent_bytes",
        "Bytes of the files that the last run sent.",
        fmt::format("{}", s.sent_bytes));
  Gauge(&out, "parcelo_source_files_waiting",
        "Files in the source folder that match the filter, after the last "
        "run.",
        fmt::format("{}", s.waiting));
  Gauge(&out, "parcelo_source_oldest_file_age_seconds",
        "Age of the oldest file waiting in the source folder, by its "
        "modification time; 0 when none waits.",
        fmt::format("{}", s.oldest_age));
  return out;
}

// Scans line by line; a final line without a newline still counts. Only a line that is the name
// followed by a space is considered, so "parcelo_last_send_time_seconds_x 5" is skipped. The rest
// of that line must parse entirely as a non-negative double.
std::optional<double> LastSendTime(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // After the last line, end + 1 passes text.size() and ends the loop.
    pos = end + 1;
    if (!line.starts_with(kLastSend) || line.size() <= kLastSend.size() ||
        line[kLastSend.size()] != ' ') {
      continue;
    }
    std::string_view value = line.substr(kLastSend.size() + 1);
    double v = 0;
    auto [ptr, ec] =
        std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && ptr == value.data() + value.size() && v >= 0) {
      return v;
    }
    // The first line with the right name decides. A bad value there ends the search rather than
    // trying later lines.
    return std::nullopt;
  }
  return std::nullopt;
}

void CountWaiting(FileSystem& fs, const std::string& source, const RE2& filter,
                  const std::vector<FileIdentity>& own, std::time_t now,
                  std::uint64_t* waiting, std::int64_t* oldest_age) {
  *waiting = 0;
  *oldest_age = 0;
  std::vector<FolderEntry> entries;
  // ListFolder returns an Error that is true on failure; both counts then stay 0.
  if (fs.ListFolder(source, &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.is_folder || !RE2::PartialMatch(entry.name, filter)) continue;
    bool is_own = false;
    // The run's own files are recognised by device and inode, not by name, so a renamed or moved
    // one is still excluded.
    for (const FileIdentity& o : own) {
      is_own |= o.device == entry.device && o.inode == entry.inode;
    }
    if (is_own) continue;
    ++*waiting;
    // A time in the future counts as just modified.
    *oldest_age = std::max<std::int64_t>(
        *oldest_age, static_cast<std::int64_t>(now) - entry.modified_sec);
  }
}

Error WriteStatusFile(FileSystem& fs, const std::string& path,
                      const RunStatus& status, RandomSource& random) {
  double last_send = 0;
  // A run that sent records its own end time; otherwise the previous file's value is kept.
  if (status.sent) {
    last_send = static_cast<double>(status.end);
  } else {
    UniqueFd fd;
    std::string previous;
    // A missing or unreadable file only means no earlier send is known.
    if (!fs.Open(path, &fd) &&
        !ReadAll(fs, fd.get(), path, &previous, kMaxStatusFile)) {
      // A file without the gauge, or with a value that fails to parse, counts as never sent (0).
      last_send = LastSendTime(previous).value_or(0);
    }
  }
  // Each run writes through a temporary of its own: two runs may end at
  // once, and the folder's lock is let go by then.
  std::string temp;
  UniqueFd fd;
  // On failure here, the existing file at path is left as it was.
  if (Error e = CreateTemporaryBeside(fs, random, path, &temp, &fd)) return e;
  // Whoever collects it may be another user, whatever this one's umask.
  if (Error e = fs.SetMode(fd.get(), temp, 0644)) {
    // The descriptor is closed before the temporary is removed, so a failed chmod leaves neither
    // the temporary nor any change to the old file.
    fd.Reset();
    fs.Remove(temp).Ignore();
    return e;
  }
  // The tests show this step writes, fsyncs and renames the temporary over path.
  return CommitTemporary(fs, &fd, temp, path, FormatStatus(status, last_send));
}

}  // namespace parcelo::app

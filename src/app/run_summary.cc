/*
 * Builds the single lines that close a run or a rehearsal from a RunReport and the configuration.
 * SummaryLine picks its message by testing, in order, whether mails went out, whether nothing
 * matched, whether every match was left, and whether anything matched, with a bare fallback last.
 * Small helpers render recipients, the connection, the disposal and the reasons files were left.
 * FormatBytes and Counted shape the numbers and plurals that every line uses.
 */
#include "app/run_summary.h"

#include <fmt/format.h>

#include <vector>

#include "base/quote.h"

namespace parcelo::app {
namespace {

std::size_t Recipients(const smtp::Mail& mail) {
  // The three list sizes are added, so an address in both To and Copy counts twice.
  return mail.To.size() + mail.Copy.size() + mail.BlindCopy.size();
}

// "localhost:587 (STARTTLS, TLSv1.3, XOAUTH2)".
std::string Through(const smtp::Delivery::Connection& c) {
  std::string how = c.security;
  if (!c.tls_version.empty()) how += ", " + c.tls_version;
  if (!c.mechanism.empty()) how += ", " + c.mechanism;
  return fmt::format("{} ({})", c.server, how);
}

std::string Disposal(const RunReport& r, const Files& files) {
  std::string what;
  // Deleting outranks moving; "renamed" alone shows only when neither delete nor move is set.
  if (files.DeleteSourceFiles) {
    what = "deleted";
  } else if (files.MoveSourceFiles) {
    what = fmt::format("moved to {}", Quote(r.folder));
    if (files.RenameSourceFiles) what += " and renamed";
  } else if (files.RenameSourceFiles) {
    what = "renamed";
  } else {
    return "left in the source folder";
  }
  if (r.not_disposed > 0) {
    what +=
        fmt::format(", except {} (see above)", Counted(r.not_disposed, "file"));
  }
  return what;
}

// "2 modified less than 60 s ago, 1 over the open-file budget".
std::string LeftReasons(const RunReport& r, const Files& files) {
  std::vector<std::string> why;
  if (r.left_young > 0) {
    why.push_back(fmt::format("{} modified less than {} s ago", r.left_young,
                              files.MinAgeSeconds));
  }
  if (r.left_budget > 0) {
    why.push_back(fmt::format("{} over the open-file budget", r.left_budget));
  }
  if (r.left_written > 0) {
    why.push_back(
        fmt::format("{} open for writing by another program", r.left_written));
  }
  // Only called when left() is above zero, so at least one reason is present.
  return fmt::format("{}", fmt::join(why, ", "));
}

std::string Mails(int n) {
  return Counted(static_cast<std::uint64_t>(n), "mail");
}

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  // 1536 bytes gives 1.5 KiB; units stop at TiB, so larger totals print as, for example, "2048.0
  // TiB".
  if (bytes < 1024) return Counted(bytes, "byte");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string Counted(std::uint64_t n, std::string_view noun) {
  // Plural by a bare "s": 0 gives "0 files", 1 gives "1 file".
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

std::string QuotePattern(std::string_view pattern) {
  for (unsigned char c : pattern) {
    // Any control character, DEL or double quote sends the pattern through Quote; otherwise it is
    // merely wrapped in double quotes.
    if (c < 0x20 || c == 0x7f || c == '"') return Quote(pattern);
  }
  return fmt::format("\"{}\"", pattern);
}

std::string SummaryLine(const RunReport& r, const appConfig& config) {
  const Files& files = config.Files;
  if (r.sent_mails > 0) {
    std::string mails =
        r.sent_mails < r.planned_mails
            ? fmt::format("{} of {} mails", r.sent_mails, r.planned_mails)
            : Mails(r.sent_mails);
    std::string line =
        fmt::format("Sent {} ({}) in {} to {} through {} in {:.2f} s; {}",
                    Counted(r.sent_files, "file"), FormatBytes(r.sent_bytes),
                    mails, Counted(Recipients(config.Mail), "recipient"),
                    Through(r.connection), r.send_seconds, Disposal(r, files));
    // left() leaves out left_own, so the run's own files never appear in this tail.
    if (r.left() > 0) {
      line += fmt::format("; {} more matching file{} left for a later run ({})",
                          r.left(), r.left() == 1 ? "" : "s",
                          LeftReasons(r, files));
    }
    return line;
  }
  if (r.listed && r.matched == 0) {
    return fmt::format("No file in {} matches {} ({} listed); nothing to send",
                       Quote(files.Source), QuotePattern(files.SourceRegex),
                       r.entries == 1 ? std::string("1 entry")
                                      : fmt::format("{} entries", r.entries));
  }
  // Every match was counted as left for a listed reason and none was picked.
  if (r.listed && r.picked == 0 && r.left() == r.matched) {
    return fmt::format(
        "{} in {} {} {}, {} for a later run ({}); nothing to send",
        Counted(r.matched, "file"), Quote(files.Source),
        r.matched == 1 ? "matches" : "match", QuotePattern(files.SourceRegex),
        r.matched == 1 ? "left" : "all left", LeftReasons(r, files));
  }
  // Reached when files matched and none were sent but not all were counted as left, as when some
  // were picked or were the run's own files.
  if (r.listed && r.matched > 0) {
    return fmt::format("Sent nothing; {} stay in {}",
                       Counted(r.matched, "matching file"),
                       Quote(files.Source));
  }
  // Reached when the source folder was not listed.
  return "Sent nothing";
}

std::string RehearsedMailLine(int k, const std::vector<std::string>& names,
                              const smtp::Delivery& d) {
  // k counts from 1; a k with no recorded size, including 0 wrapping to a huge index, prints 0
  // bytes.
  const auto i = static_cast<std::size_t>(k - 1);
  const std::uint64_t bytes = i < d.mail_bytes.size() ? d.mail_bytes[i] : 0;
  // A limit of 0 means none; servers_limit tells where a nonzero limit came from.
  std::string limit =
      d.limit == 0 ? std::string("no size limit")
      : d.servers_limit
          ? fmt::format("held to the server's limit of {} bytes", d.limit)
          : fmt::format("held to mail.max_size of {} bytes", d.limit);
  return fmt::format("Mail {} of {} would hold {}: {} bytes, {}", k, d.mails,
                     names.empty() ? std::string("no file")
                                   : fmt::format("{}", fmt::join(names, ", ")),
                     bytes, limit);
}

std::string RehearsalSummaryLine(const RunReport& r, const smtp::Mail& mail) {
  if (r.planned_mails == 0) {
    return "Check passed: a run would send nothing now";
  }
  return fmt::format(
      "Check passed: a run would send {} ({}) in {} to {} through {}",
      Counted(r.picked, "file"), FormatBytes(r.picked_bytes),
      Mails(r.planned_mails), Counted(Recipients(mail), "recipient"),
      Through(r.connection));
}

}  // namespace parcelo::app

/*
 * Builds each log line as "[RFC 3339 time][level name] message\n" and hands it whole to the
 * writer's WriteLogLine with its syslog priority, so the writer can filter or prefix it. The
 * logger clones the minimum level it is given and reads the clock only once a line has passed
 * Enabled. NullLogger gives one shared logger that drops everything.
 */
#include "log/logger.h"

#include <cstdlib>

#include "base/zone_offset.h"

namespace parcelo::log {

void Logger::Exit(int status) { std::exit(status); }

// The minimum level is cloned because the caller's Level may be a temporary.
logger::logger(Writer* writer, const Level& min, Clock clock,
               const TimeZone& zone)
    : writer_(writer),
      minlevel_(min.Clone()),
      clock_(std::move(clock)),
      zone_(&zone) {}

Error logger::WriteLine(const Level& lvl, std::string_view message,
                        bool for_people) {
  std::string line =
      fmt::format("[{}][{}] ", FormatRFC3339(clock_(), *zone_), lvl.String());
  line.append(message);
  line.push_back('\n');
  // With no writer the line is dropped and reported as success.
  if (writer_ == nullptr) return {};
  return writer_->WriteLogLine(line, SyslogPriority(lvl), for_people);
}

std::unique_ptr<Logger> NewLogger(Writer* writer, const Level& min,
                                  const TimeZone& zone) {
  return std::make_unique<logger>(writer, min, SystemClock(), zone);
}

namespace {

class nullLogger final : public Logger {
 public:
  void SetMinLevel(const Level&) override {}
  void SetWriter(Writer*) override {}

 protected:
  bool Enabled(const Level&) const override { return false; }
  Error WriteLine(const Level&, std::string_view, bool) override { return {}; }
};

}  // namespace

Logger& NullLogger() {
  // Allocated and never deleted, so the reference stays valid even while static objects are being
  // destroyed.
  static nullLogger* const instance = new nullLogger();
  return *instance;
}

std::string FormatRFC3339(std::time_t t, const TimeZone& zone) {
  const std::tm tm = zone.Local(t);
  // An offset of -12600 seconds gives sign '-', 12600 / 3600 = 3 hours and 12600 / 60 % 60 = 30
  // minutes, so "-03:30".
  std::string offset =
      tm.tm_gmtoff == 0 ? "Z" : FormatZoneOffset(tm.tm_gmtoff, ":");
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, offset);
}

}  // namespace parcelo::log

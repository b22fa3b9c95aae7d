#ifndef PARCELO_LOG_LOGGER_H_
#define PARCELO_LOG_LOGGER_H_

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/time_zone.h"
#include "base/writer.h"
#include "log/level.h"

namespace parcelo::log {

// Writes time-stamped, levelled lines, one write per line, to a replaceable
// writer. The formatting helpers are templates over this small virtual core,
// so a dropped line costs one level comparison: no clock read, no
// formatting, no write.
class Logger {
 public:
  virtual ~Logger() = default;

  template <typename... Args>
  Error Debugf(fmt::format_string<Args...> format, Args&&... args) {
    return Logf(LevelDebug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Logf(LevelError, format, std::forward<Args>(args)...);
  }
  // Logs at error, then ends the process with status 1 whatever the write
  // did.
  template <typename... Args>
  [[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
    Logf(LevelError, format, std::forward<Args>(args)...).Ignore();
    Exit(1);
  }
  template <typename... Args>
  Error Infof(fmt::format_string<Args...> format, Args&&... args) {
    return Logf(LevelInfo, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  Error Logf(const Level& lvl, fmt::format_string<Args...> format,
             Args&&... args) {
    if (!Enabled(lvl)) return {};
    return WriteLine(lvl, fmt::format(format, std::forward<Args>(args)...),
                     false);
  }
  // Logs at info a line for people, such as the run's closing line: the log
  // file, the journal and a terminal get it, an unattended standard output
  // (cron mails what a job prints) does not.
  template <typename... Args>
  Error Reportf(fmt::format_string<Args...> format, Args&&... args) {
    if (!Enabled(LevelInfo)) return {};
    return WriteLine(LevelInfo,
                     fmt::format(format, std::forward<Args>(args)...), true);
  }
  template <typename... Args>
  Error Warningf(fmt::format_string<Args...> format, Args&&... args) {
    return Logf(LevelWarning, format, std::forward<Args>(args)...);
  }

  virtual void SetMinLevel(const Level& min) = 0;
  // The writer is borrowed: it must outlive its use here, and is never
  // closed or flushed by the logger.
  virtual void SetWriter(Writer* writer) = 0;

 protected:
  virtual bool Enabled(const Level& lvl) const = 0;
  virtual Error WriteLine(const Level& lvl, std::string_view message,
                          bool for_people) = 0;
  [[noreturn]] static void Exit(int status);
};

class logger final : public Logger {
 public:
  logger(Writer* writer, const Level& min, Clock clock,
         const TimeZone& zone = SystemTimeZone());

  void SetMinLevel(const Level& min) override { minlevel_ = min.Clone(); }
  void SetWriter(Writer* writer) override { writer_ = writer; }

 protected:
  bool Enabled(const Level& lvl) const override {
    return minlevel_->Includes(lvl);
  }
  Error WriteLine(const Level& lvl, std::string_view message,
                  bool for_people) override;

 private:
  Writer* writer_;
  std::unique_ptr<Level> minlevel_;
  Clock clock_;
  const TimeZone* zone_;
};

std::unique_ptr<Logger> NewLogger(Writer* writer, const Level& min,
                                  const TimeZone& zone = SystemTimeZone());

// A logger that drops every line, for holders that were given none; one
// object for the process, holding no state.
Logger& NullLogger();

// `t` in local time as RFC 3339 with whole seconds, "Z" at offset zero.
std::string FormatRFC3339(std::time_t t, const TimeZone& zone);

}  // namespace parcelo::log

#endif  // PARCELO_LOG_LOGGER_H_

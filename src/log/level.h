#ifndef PARCELO_LOG_LEVEL_H_
#define PARCELO_LOG_LEVEL_H_

#include <cstdint>
#include <memory>
#include <string>

namespace parcelo::log {

// A severity. Lines below the logger's minimum level are dropped.
class Level {
 public:
  virtual ~Level() = default;
  // Whether a line at `other` passes a minimum of this level.
  virtual bool Includes(const Level& other) const = 0;
  // The name printed in each line.
  virtual std::string String() const = 0;
  virtual std::unique_ptr<Level> Clone() const = 0;
};

// The one kind of level: an unsigned 8-bit value. Four values are named;
// every other value is a valid level printed as "general".
class level final : public Level {
 public:
  constexpr explicit level(uint8_t value) : value_(value) {}

  bool Includes(const Level& other) const override;
  std::string String() const override;
  std::unique_ptr<Level> Clone() const override {
    return std::make_unique<level>(*this);
  }
  constexpr uint8_t value() const { return value_; }

 private:
  uint8_t value_;
};

inline const level LevelDebug{0};
inline const level LevelInfo{10};
inline const level LevelWarning{20};
inline const level LevelError{30};

// The syslog priority of a line at `lvl`: 7 debug, 6 info, 4 warning,
// 3 error; an unnamed value takes that of the named level below it.
int SyslogPriority(const Level& lvl);

}  // namespace parcelo::log

#endif  // PARCELO_LOG_LEVEL_H_

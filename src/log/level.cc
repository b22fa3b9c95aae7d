#include "log/level.h"

namespace parcelo::log {

bool level::Includes(const Level& other) const {
  const auto* o = dynamic_cast<const level*>(&other);
  return o != nullptr && o->value_ >= value_;
}

std::string level::String() const {
  switch (value_) {
    case 0:
      return "debug";
    case 10:
      return "info";
    case 20:
      return "warning";
    case 30:
      return "error";
    default:
      return "general";
  }
}

}  // namespace parcelo::log

#include "smtp/auth.h"

namespace parcelo::smtp {

bool isLocalhost(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

}  // namespace parcelo::smtp

#ifndef PARCELO_APP_CONFIG_CHECK_H_
#define PARCELO_APP_CONFIG_CHECK_H_

#include "app/app_config.h"
#include "base/error.h"

namespace parcelo::app {

// The mistakes that a decoded configuration can still hold and that would
// otherwise show only after the mail went out, or never: no sender, no
// recipient, no server, a disposal that names no target or unknown
// placeholders. The first one found, or none.
Error CheckConfig(const appConfig& config);

}  // namespace parcelo::app

#endif  // PARCELO_APP_CONFIG_CHECK_H_

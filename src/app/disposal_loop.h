#ifndef PARCELO_APP_DISPOSAL_LOOP_H_
#define PARCELO_APP_DISPOSAL_LOOP_H_

#include <re2/re2.h>

#include <string>
#include <string_view>

#include "app/app_config.h"

namespace parcelo::app {

// Why moving or renaming the picked file `name` to `new_name` would leave it
// where the next run picks it again, and mails it again, or empty text when
// it would not. `in_source_folder` tells whether the target lies in the
// folder the run lists; only there does the filter see the new name.
std::string DisposalLoop(const Files& files, bool in_source_folder,
                         std::string_view name, std::string_view new_name,
                         const RE2& filter);

}  // namespace parcelo::app

#endif  // PARCELO_APP_DISPOSAL_LOOP_H_

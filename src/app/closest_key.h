#ifndef PARCELO_APP_CLOSEST_KEY_H_
#define PARCELO_APP_CLOSEST_KEY_H_

#include <string_view>
#include <vector>

namespace parcelo::app {

// The known key that `name` most likely misspells, or an empty view when
// none is close: at most two letters wrong, missing, extra or swapped
// (one for names of up to three letters), letter case aside. The first of
// equally close keys wins.
std::string_view ClosestKey(std::string_view name,
                            const std::vector<std::string_view>& keys);

}  // namespace parcelo::app

#endif  // PARCELO_APP_CLOSEST_KEY_H_

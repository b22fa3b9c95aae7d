#include "app/closest_key.h"

#include <algorithm>
#include <cstddef>

#include "base/ascii.h"

namespace parcelo::app {
namespace {

// Edits that turn `a` into `b`: substitutions, insertions, deletions and
// swaps of two neighbours (optimal string alignment), without regard to
// letter case.
size_t Distance(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && AsciiLower(a[i - 1]) == AsciiLower(b[j - 2]) &&
          AsciiLower(a[i - 2]) == AsciiLower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::string_view ClosestKey(std::string_view name,
                            const std::vector<std::string_view>& keys) {
  // Long keys are the ones typed wrong; a short name two edits away from a
  // key is more likely another word altogether.
  const size_t allowed = name.size() <= 3 ? 1 : 2;
  // A name far longer than any key is not a slip of the fingers.
  if (name.size() > 64) return {};
  std::string_view best;
  size_t best_distance = allowed + 1;
  for (std::string_view key : keys) {
    size_t d = Distance(name, key);
    if (d < best_distance && d < key.size()) {
      best = key;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace parcelo::app

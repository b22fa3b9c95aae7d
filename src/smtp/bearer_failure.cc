/*
 * Turns a server's JSON failure report into a short line for the operator, keeping only the status
 * and scope fields whose values are strings.
 */
#include "smtp/bearer_failure.h"

#include <nlohmann/json.hpp>

#include "base/quote.h"

namespace parcelo::smtp {

std::string DescribeBearerFailure(std::string_view report) {
  // Without exceptions, malformed input parses to a discarded value, which the object check
  // rejects.
  nlohmann::json doc = nlohmann::json::parse(report, nullptr,
                                             /*allow_exceptions=*/false);
  if (!doc.is_object()) return "";
  std::string out;
  for (const char* key : {"status", "scope"}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) continue;
    if (!out.empty()) out += ", ";
    out += key;
    out += ' ';
    out += Quote(it->get_ref<const std::string&>());
  }
  return out;
}

}  // namespace parcelo::smtp

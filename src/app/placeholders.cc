/*
 * Builds Replacers that fill the date and file-name placeholders, and lists the placeholders in a
 * pattern that a given set does not allow, so a caller can reject a pattern before replacing
 * anything. DateReplacer turns one instant into zero-padded local calendar fields.
 * FileNameReplacer fills the stem and extension that SplitExtension gives for the picked name.
 * UnknownPlaceholders scans for braces around name characters, the same shape the header
 * describes.
 */
#include "app/placeholders.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/paths.h"

namespace parcelo::app {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Replacer DateReplacer(std::time_t instant, const TimeZone& zone) {
  const std::tm tm = zone.Local(instant);
  auto two = [](int v) { return fmt::format("{:02d}", v); };
  // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 give "2024" and
  // "03".
  return Replacer({{"{year}", fmt::format("{:04d}", tm.tm_year + 1900)},
                   {"{month}", two(tm.tm_mon + 1)},
                   {"{day}", two(tm.tm_mday)},
                   {"{hour}", two(tm.tm_hour)},
                   {"{minute}", two(tm.tm_min)},
                   {"{second}", two(tm.tm_sec)}});
}

Replacer FileNameReplacer(std::string_view name) {
  std::string stem, extension;
  SplitExtension(name, &stem, &extension);
  return Replacer({{"{orig_filename}", stem}, {"{orig_fileext}", extension}});
}

std::vector<std::string> UnknownPlaceholders(
    std::string_view pattern, const std::vector<std::string_view>& known) {
  std::vector<std::string> unknown;
  // Each search resumes one past the last "{", so in "{{year}" the first brace is passed over as
  // text and the second yields "{year}".
  for (size_t open = pattern.find('{'); open != std::string_view::npos;
       open = pattern.find('{', open + 1)) {
    size_t end = open + 1;
    while (end < pattern.size() && IsNameChar(pattern[end])) ++end;
    // Skips "{}", a name that runs to the end of the pattern, and a name ended by anything but
    // "}", as in "{a b}".
    if (end == open + 1 || end == pattern.size() || pattern[end] != '}') {
      continue;  // a lone brace is text
    }
    std::string_view placeholder = pattern.substr(open, end - open + 1);
    // The second check keeps a placeholder that repeats from being listed twice.
    if (std::find(known.begin(), known.end(), placeholder) == known.end() &&
        std::find(unknown.begin(), unknown.end(), placeholder) ==
            unknown.end()) {
      unknown.emplace_back(placeholder);
    }
  }
  return unknown;
}

}  // namespace parcelo::app

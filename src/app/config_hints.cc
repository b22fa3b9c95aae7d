/*
 * Builds the short additions that configuration errors get: the intended key for a common wrong
 * key name, and hints for RE2 pattern errors, JSON read errors and relative source folders. Each
 * function looks only at its text arguments and returns an empty result when it has nothing to
 * add.
 */
#include "app/config_hints.h"

#include <fmt/format.h>

#include <utility>

#include "base/quote.h"

namespace parcelo::app {

std::string_view KnownAlias(std::string_view name) {
  // A linear scan over a small fixed table. Names must match exactly, letter case included.
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"move_destination", "destination"},
      {"destination_folder", "destination"},
      {"destination_dir", "destination"},
      {"archive", "destination"},
      {"source_folder", "source"},
      {"source_dir", "source"},
      {"folder", "source"},
      {"directory", "source"},
      {"filter", "source_regex"},
      {"regex", "source_regex"},
      {"pattern", "source_regex"},
      {"file_regex", "source_regex"},
      {"rename_pattern", "rename"},
      {"delete", "delete_source_files"},
      {"move", "move_source_files"},
      {"recipients", "to"},
      {"recipient", "to"},
      {"cc", "copy"},
      {"bcc", "blind_copy"},
      {"sender", "from"},
      {"server", "host"},
      {"user", "username"},
      {"login", "username"},
      {"pass", "password"},
      {"starttls", "tls"},
      {"html", "body_is_html"},
  };
  for (const auto& [wrong, right] : kAliases) {
    if (name == wrong) return right;
  }
  return {};
}

std::string RegexHint(std::string_view pattern, RE2::ErrorCode code) {
  // Only a repeat-argument error on a pattern that begins with * or ? is taken for a glob.
  if (code == RE2::ErrorRepeatArgument && !pattern.empty() &&
      (pattern.front() == '*' || pattern.front() == '?')) {
    // "*.pdf" gives its own example; anything else the common one.
    std::string_view ext = "pdf";
    // For "*.txt" the extension txt is used, giving \.txt$. For "*." (nothing after the dot) or
    // "*.t?t" (a glob or regex character after it), the hint keeps pdf.
    if (pattern.starts_with("*.") && pattern.size() > 2 &&
        pattern.find_first_of("*?[]()|\\/ ", 2) == std::string_view::npos) {
      ext = pattern.substr(2);
    }
    return fmt::format(
        "; source_regex is a regular expression (RE2): for *.{0} write "
        "\\.{0}$ (\"\\\\.{0}$\" in JSON)",
        ext);
  }
  // Look-ahead and look-behind are found by plain substring search whatever the error code; the
  // first group that matches decides the hint.
  for (std::string_view look : {"(?=", "(?!"}) {
    if (pattern.find(look) != std::string_view::npos) {
      return "; RE2 has no look-ahead";
    }
  }
  for (std::string_view look : {"(?<=", "(?<!"}) {
    if (pattern.find(look) != std::string_view::npos) {
      return "; RE2 has no look-behind";
    }
  }
  return "";
}

std::string JsonHint(std::string_view message, std::string_view last_read) {
  if (message.find("forbidden character after backslash") !=
      std::string_view::npos) {
    return "; write \\\\ for a backslash";
  }
  // The reader stops at the first character that no JSON value begins
  // with: the last of what it read.
  if (last_read.ends_with('/') || last_read.ends_with('#')) {
    return "; JSON has no comments; use a key that begins with _";
  }
  return "";
}

std::string RelativeFolderHint(std::string_view source,
                               std::string_view working_folder) {
  // An empty or absolute source, or an unknown working folder, gets no hint. For example, "outbox"
  // run from /srv gets the working folder appended, quoted.
  if (source.empty() || source.front() == '/' || working_folder.empty()) {
    return "";
  }
  return fmt::format(" (relative to the working folder {})",
                     Quote(working_folder));
}

}  // namespace parcelo::app

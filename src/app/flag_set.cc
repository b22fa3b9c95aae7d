/*
 * Implements FlagSet. Bool and String register an option and write its default into the target at
 * once, so options must be registered before Parse. Parse walks the arguments and writes values
 * straight into those targets, keeping the last failure's message in error_ and the arguments left
 * after the options in args_. Usage lists what was registered.
 */
#include "app/flag_set.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace parcelo::app {
namespace {

// Returns 1 for true, 0 for false and -1 for anything else.
int ParseBool(std::string_view v) {
  // Only these spellings count; "yes" or an empty value gives -1.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return 1;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return 0;
  }
  return -1;
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, bool default_value,
                   std::string usage) {
  *target = default_value;
  // default_text is what Usage prints after "default": "true" for a true bool, the quoted text for
  // a non-empty string, and nothing otherwise.
  flags_.push_back({std::move(name), std::move(usage), target, nullptr,
                    default_value ? "true" : ""});
}

void FlagSet::String(std::string name, std::string* target,
                     std::string default_value, std::string usage) {
  *target = default_value;
  flags_.push_back({std::move(name), std::move(usage), nullptr, target,
                    default_value.empty() ? "" : Quote(default_value)});
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  // A linear search; of two flags with one name, the first registered wins.
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

FlagSet::Outcome FlagSet::Fail(std::string message) {
  error_ = std::move(message);
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an argument without a leading dash ends the options and stays, with everything
    // after it, in args_.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      return Outcome::kOk;
    }
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--"
        args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     args.end());
        return Outcome::kOk;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Three dashes or a name that begins with = is malformed, as in "---x" or "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(fmt::format("bad flag syntax: {}", arg));
    }
    bool has_value = false;
    std::string_view value;
    // The search starts at 1 so the name cannot come out empty. For example, "config=x=y" splits
    // at the first = into config and x=y.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // help and h work only when not registered, and only if reached before an unknown flag: "-x
      // -h" fails on -x.
      if (name == "help" || name == "h") return Outcome::kHelp;
      return Fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (flag->bool_target != nullptr) {
      // A bare bool option never takes the next argument, so "-debug false" sets true and leaves
      // "false" in args_.
      if (!has_value) {
        *flag->bool_target = true;
        continue;
      }
      int b = ParseBool(value);
      if (b < 0) {
        return Fail(fmt::format("invalid boolean value {} for -{}: {}",
                                Quote(value), name, "parse error"));
      }
      *flag->bool_target = b == 1;
      continue;
    }
    if (!has_value) {
      if (i + 1 == args.size()) {
        return Fail(fmt::format("flag needs an argument: -{}", name));
      }
      // The next argument is taken whole even when it starts with a dash: "-config -debug" sets
      // config to "-debug".
      value = args[++i];
    }
    *flag->string_target = std::string(value);
  }
  return Outcome::kOk;
}

std::string FlagSet::Usage(std::string_view program) const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorting pointers leaves flags_ in registration order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const Flag* f : sorted) {
    out += fmt::format("  -{}", f->name);
    // Only text options show " string" after the name.
    if (f->string_target != nullptr) out += " string";
    out += fmt::format("\n    \t{}", f->usage);
    if (!f->default_text.empty()) {
      out += fmt::format(" (default {})", f->default_text);
    }
    out += "\n";
  }
  return out;
}

}  // namespace parcelo::app

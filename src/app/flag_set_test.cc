/*
 * Tests FlagSet through a helper that registers two bool and two text options on a fresh set,
 * parses one argument list, and returns the outcome, error, option values and remaining arguments.
 * One table checks successful parses, one checks errors and the help outcome, and a last test pins
 * the exact usage text.
 */
#include "app/flag_set.h"

#include <gtest/gtest.h>

namespace parcelo::app {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string error;
  bool debug = false, version = false;
  std::string config, log;
  std::vector<std::string> rest;
};

Parsed Parse(std::vector<std::string> args) {
  FlagSet set;
  // Registration writes the defaults into p, so an empty argument list leaves config at
  // config.json and the rest at false or empty.
  Parsed p{};
  set.Bool("debug", &p.debug, false, "enable debug logging");
  set.Bool("version", &p.version, false, "print version and exit");
  set.String("config", &p.config, "config.json",
             "configuration file path (required)");
  set.String("log", &p.log, "", "log file path");
  p.outcome = set.Parse(args);
  p.error = set.error();
  p.rest = set.args();
  return p;
}

using O = FlagSet::Outcome;

// Each row gives the arguments and the values a successful parse must leave. Later occurrences
// replace earlier ones, as with -debug followed by -debug=False.
TEST(FlagSetTest, ParsesOptions) {
  struct Case {
    std::vector<std::string> args;
    bool debug, version;
    std::string config, log;
    // rest defaults to empty so rows without remaining arguments can leave it out.
    std::vector<std::string> rest = {};
  } cases[] = {
      {{}, false, false, "config.json", ""},
      {{"-debug"}, true, false, "config.json", ""},
      {{"--debug"}, true, false, "config.json", ""},
      {{"-debug=0"}, false, false, "config.json", ""},
      {{"-debug=T", "-version=TRUE"}, true, true, "config.json", ""},
      {{"-debug", "-debug=False"}, false, false, "config.json", ""},
      {{"-config", "a.json"}, false, false, "a.json", ""},
      {{"--config=b.json"}, false, false, "b.json", ""},
      {{"-config=x=y"}, false, false, "x=y", ""},
      {{"-config", "-debug"}, false, false, "-debug", ""},
      {{"-config", "a", "-config", "b"}, false, false, "b", ""},
      {{"-config="}, false, false, "", ""},
      {{"-config", ""}, false, false, "", ""},
      {{"-log", "l.txt", "-version"}, false, true, "config.json", "l.txt"},
      // The options end at the first argument that is not one.
      {{"run", "-debug"}, false, false, "config.json", "", {"run", "-debug"}},
      {{"-debug", "false", "-version"},
       true,
       false,
       "config.json",
       "",
       {"false", "-version"}},
      {{"-", "-debug"}, false, false, "config.json", "", {"-", "-debug"}},
      {{"--", "-debug"}, false, false, "config.json", "", {"-debug"}},
      {{"-version", "--", "-x"}, false, true, "config.json", "", {"-x"}},
      {{"-version", "--"}, false, true, "config.json", ""},
  };
  for (const Case& c : cases) {
    // The printed argument list names the failing row.
    std::string name = ::testing::PrintToString(c.args);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, O::kOk) << name << ": " << p.error;
    EXPECT_EQ(p.debug, c.debug) << name;
    EXPECT_EQ(p.version, c.version) << name;
    EXPECT_EQ(p.config, c.config) << name;
    EXPECT_EQ(p.log, c.log) << name;
    EXPECT_EQ(p.rest, c.rest) << name;
  }
}

// Rows cover each failure message and the help outcome. kHelp comes with an empty error and stops
// parsing even when an undefined flag follows it.
TEST(FlagSetTest, ReportsEachMistake) {
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string error;
  } cases[] = {
      {{"-x"}, O::kError, "flag provided but not defined: -x"},
      {{"--nope=1"}, O::kError, "flag provided but not defined: -nope"},
      {{"-debug=yes"},
       O::kError,
       R"(invalid boolean value "yes" for -debug: parse error)"},
      {{"-version="},
       O::kError,
       R"(invalid boolean value "" for -version: parse error)"},
      {{"-config"}, O::kError, "flag needs an argument: -config"},
      {{"-debug", "-log"}, O::kError, "flag needs an argument: -log"},
      {{"---x"}, O::kError, "bad flag syntax: ---x"},
      {{"-=x"}, O::kError, "bad flag syntax: -=x"},
      {{"--=x"}, O::kError, "bad flag syntax: --=x"},
      {{"-h"}, O::kHelp, ""},
      {{"--help"}, O::kHelp, ""},
      {{"-help=1"}, O::kHelp, ""},
      {{"-debug", "-h", "-x"}, O::kHelp, ""},
      {{"-x", "-h"}, O::kError, "flag provided but not defined: -x"},
  };
  for (const Case& c : cases) {
    std::string name = ::testing::PrintToString(c.args);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << name;
    EXPECT_EQ(p.error, c.error) << name;
  }
}

// Registration order differs from the expected output, so the sort by name is what is checked.
// Only config shows a default, since the false bools and the empty log have no default text.
TEST(FlagSetTest, UsageListsOptionsInNameOrder) {
  FlagSet set;
  bool debug, version;
  std::string config, log;
  set.Bool("debug", &debug, false, "enable debug logging");
  set.Bool("version", &version, false, "print version and exit");
  set.String("config", &config, "config.json",
             "configuration file path (required)");
  set.String("log", &log, "", "log file path");
  // Each option gives one line with its name, plus " string" for text options, then an indented
  // tab line with its usage.
  EXPECT_EQ(
      set.Usage("./parcelo"),
      "Usage of ./parcelo:\n"
      "  -config string\n"
      "    \tconfiguration file path (required) (default \"config.json\")\n"
      "  -debug\n"
      "    \tenable debug logging\n"
      "  -log string\n"
      "    \tlog file path\n"
      "  -version\n"
      "    \tprint version and exit\n");
}

}  // namespace
}  // namespace parcelo::app

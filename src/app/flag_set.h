#ifndef PARCELO_APP_FLAG_SET_H_
#define PARCELO_APP_FLAG_SET_H_

#include <string>
#include <string_view>
#include <vector>

namespace parcelo::app {

// A command-line option parser with bool and text options.
//
// Options come first: "-name", "--name", "-name=value". A bare "--" ends them
// and is consumed; "-" or any argument without a leading dash ends them and
// is left in `args()`. A text option takes the value after "=", or else the
// whole next argument; a bool option takes only "=value". Later occurrences
// win.
class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  void Bool(std::string name, bool* target, bool default_value,
            std::string usage);
  void String(std::string name, std::string* target, std::string default_value,
              std::string usage);

  // Parses the arguments that follow the program name. On kError,
  // `error()` holds the message.
  Outcome Parse(const std::vector<std::string>& args);
  const std::string& error() const { return error_; }
  // The arguments after the options.
  const std::vector<std::string>& args() const { return args_; }

  // "Usage of <program>:" and two lines per option, in name order.
  std::string Usage(std::string_view program) const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
    std::string default_text;  // empty for false or empty defaults
  };

  Flag* Find(std::string_view name);
  Outcome Fail(std::string message);

  std::vector<Flag> flags_;
  std::vector<std::string> args_;
  std::string error_;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_FLAG_SET_H_

#ifndef PARCELO_TESTS_SUPPORT_PARAM_NAME_H_
#define PARCELO_TESTS_SUPPORT_PARAM_NAME_H_

#include <cctype>
#include <string>

namespace parcelo::testing {

// Names a parameterised case after its `name` field, in the characters
// GoogleTest allows.
struct ParamName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param.name;
    for (char& ch : n) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
  }
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_SUPPORT_PARAM_NAME_H_

#ifndef PARCELO_BASE_SHARED_LIBRARY_H_
#define PARCELO_BASE_SHARED_LIBRARY_H_

#include <string>

#include "base/error.h"

namespace parcelo {

// A shared library opened at run time, so that a run that never needs it
// never maps it (nor the libraries it pulls in). Opened for the rest of the
// process: it is never closed.
class SharedLibrary {
 public:
  // Opens the library `soname` ("libfoo.so.1"), resolving all its symbols
  // at once. The error holds the loader's own words.
  static Error Open(const std::string& soname, SharedLibrary* library);

  // The address of `symbol`, or an error that names it and the library.
  Error Find(const char* symbol, void** address) const;

  // Looks up `symbol` as a function of type `F`.
  template <typename F>
  Error Find(const char* symbol, F** function) const {
    void* address = nullptr;
    if (Error e = Find(symbol, &address)) return e;
    *function = reinterpret_cast<F*>(address);
    return {};
  }

 private:
  void* handle_ = nullptr;
  std::string soname_;
};

}  // namespace parcelo

#endif  // PARCELO_BASE_SHARED_LIBRARY_H_

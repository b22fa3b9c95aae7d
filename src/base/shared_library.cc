/*
 * Wraps dlopen and dlsym. Open loads a library with every symbol bound at once and stores the
 * handle and name in the object; Find looks up names in that handle.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace parcelo {

Error SharedLibrary::Open(const std::string& soname, SharedLibrary* library) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // When dlerror has no message, a generic one that names the library is used.
    return Error(why != nullptr ? why : fmt::format("{}: cannot load", soname));
  }
  library->handle_ = handle;
  library->soname_ = soname;
  return {};
}

Error SharedLibrary::Find(const char* symbol, void** address) const {
  // Clears any stale loader error before the lookup.
  dlerror();
  *address = handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
  if (*address == nullptr) {
    return Error(fmt::format("{} has no {}", soname_, symbol));
  }
  return {};
}

}  // namespace parcelo

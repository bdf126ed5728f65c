#pragma once

#include <dlfcn.h>

#include <string>

#include "util/result.h"

namespace shiye {

// Opens a library by its soname, its symbols kept to itself; on failure the
// text `failure` followed by the loader's reason (the soname when it gives
// none).
inline Result<void*> open_shared_library(const char* soname, const std::string& failure) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(failure + (why != nullptr ? why : soname));
  }
  return handle;
}

// Looks up `name` in a library opened with dlopen, into the function
// pointer `out`. The first name that is missing is kept in `missing`, so a
// loader can resolve every function and then name what the installed
// library lacks.
template <typename Fn>
void resolve_symbol(void* handle, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) {
    missing = name;
  }
}

}  // namespace shiye

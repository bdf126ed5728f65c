#pragma once

#include <dlfcn.h>

#include <string>

namespace shiye {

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

/*
 * Runs libsodium's initialisation behind a once flag, so racing first callers wait for it.
 */
#include "sync/sodium_init.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace shiye::sync {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::abort();
    }
  });
}

}  // namespace shiye::sync

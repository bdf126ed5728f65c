#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace shiye {

// Hands the heap's free pages back to the system. glibc keeps what a
// process frees for its next allocations, in every thread's arena, so a
// burst of large blocks (a decoded screenshot, the recognition engine)
// would otherwise stay in the resident figure for the life of the process.
inline void give_back_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace shiye

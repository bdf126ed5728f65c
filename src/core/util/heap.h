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

// Makes every large block (a screenshot's pixels, its PNG, an offer's bytes)
// a mapping of its own, returned to the system when it is freed. glibc
// otherwise raises its threshold for that after the first such block is
// freed, and from then on serves them from the heap, whose freed pages a
// trim does not always give back: measured, a resident process kept ten
// megabytes for good after one copied screenshot. For long-running processes.
inline void map_large_blocks_apart() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace shiye

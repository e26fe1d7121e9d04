// Handing freed memory back to the system after a large, short-lived job
// (decoding a picture, rendering the promotion list).
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORBIA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBIA_ADDRESS_SANITIZER 1
#endif
#endif

namespace orbia::memory {

// glibc keeps freed pages in its arenas for reuse; after a job that used many
// times what the process usually holds, they are returned at once. Under
// AddressSanitizer malloc is the sanitizer's and glibc's arenas were never set
// up: malloc_trim then walks uninitialised arena state and crashes, so it is
// skipped (the sanitizer's allocator keeps its own quarantine anyway).
inline void release_freed() {
#if defined(__GLIBC__) && !defined(ORBIA_ADDRESS_SANITIZER)
  malloc_trim(0);
#endif
}

}  // namespace orbia::memory

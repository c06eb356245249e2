#pragma once

#include <sys/resource.h>

// The address and thread sanitizers reserve terabytes of address space up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_SANITIZER_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_SANITIZER_RESERVES_ADDRESS_SPACE 1
#endif
#endif

// Caps the address space of the test process and the programs it starts, so that a hostile input
// that is no longer refused fails the test with an allocation failure instead of pushing the
// machine into swap. Sanitizer builds run without the cap.
inline void capAddressSpace(rlim_t bytes) {
#ifdef CORVANE_SANITIZER_RESERVES_ADDRESS_SPACE
    (void)bytes;
#else
    const struct rlimit limit { bytes, bytes };
    setrlimit(RLIMIT_AS, &limit);
#endif
}

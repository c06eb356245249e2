#pragma once

#include <sys/resource.h>

// Caps the address space of the test process, so that a hostile input that is no longer refused
// fails the test with an allocation failure instead of pushing the machine into swap. The address
// sanitizer reserves terabytes of address space up front: its builds run without the cap.
inline void capAddressSpace(rlim_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    (void)bytes;
#else
    const struct rlimit limit {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
#else
    const struct rlimit limit {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// Linked into every program of the ThreadSanitizer build. QProcess starts children with clone() and vfork
// semantics (the child shares the parent's memory until exec), which the sanitizer's clone interceptor does
// not survive: it asserts in the child and aborts the parent. This strong definition replaces the
// interceptor's weak one and calls the C library directly, so tests that start processes can run.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto real = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, argument);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    return real(function, stack, flags, argument, parentTid, tls, childTid);
}

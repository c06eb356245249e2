/*
 * Converts the system clock's time since its epoch to fractional seconds.
 */
#include "Clock.h"

#include <chrono>

namespace corvane {

Instant now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace corvane

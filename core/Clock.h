#pragma once

#include <functional>

namespace corvane {

// A point in time: seconds since 1970-01-01T00:00:00Z, as the system clock reports them.
using Instant = double;

// The current time as an Instant.
Instant now();

// Where an object that shows or copies codes reads the time: now in the program, a fixed instant in tests.
using Clock = std::function<Instant()>;

} // namespace corvane

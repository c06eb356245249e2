#pragma once

namespace corvane {

// A point in time: seconds since 1970-01-01T00:00:00Z, as the system clock reports them.
using Instant = double;

// The current time as an Instant.
Instant now();

} // namespace corvane

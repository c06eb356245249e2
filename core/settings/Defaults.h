#pragma once

#include <cstdint>

namespace corvane {

// The build's defaults for the two settings whose default is a build choice; the environment fills
// them from the bundle information.
struct AppEnvironmentDefaults {
    int64_t httpPort = 0;
    bool hotkeysEnabled = false;

    bool operator==(const AppEnvironmentDefaults&) const = default;
};

} // namespace corvane

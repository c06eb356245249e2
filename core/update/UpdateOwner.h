#pragma once

namespace corvane {

struct AppBundle;

// Who puts a newer version of the running bundle in place.
enum class UpdateOwner {
    // The user may replace the bundle and its folder: the program updates itself.
    program,
    // A system package installed it (its Info.plist names the package manager in "CVPackageManager"):
    // only the package manager replaces it, even for a user who could write its folder.
    packageManager,
    // The user may not write the bundle or its folder: someone who may installs the update.
    administrator,
};

// Who updates bundle; a program not run from a bundle counts as not writable.
UpdateOwner updateOwnerOf(const AppBundle& bundle);

} // namespace corvane

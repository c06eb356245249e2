#pragma once

#include <QString>

namespace corvane {

// Unpacking and copying of application bundles, keeping permission bits and symbolic links.
// Failures are UpdateError::fileOperation with a message that starts with "ditto".
namespace Ditto {

// Unpacks the zip archive into the folder (created when missing). Refuses, before writing them, entries
// with an absolute path or a ".." component, symbolic links whose target leaves the folder, hard links
// to outside, device files, FIFOs and sockets, and a second entry for a path already written.
// Only the permission bits (0777) of files are kept; every folder gets 0755. Stops once the entries hold
// more than 8 times the archive's size (at least 64 MiB, at most 1 GiB) or number more than 10000.
// Throws UpdateError.
void unzip(const QString& archive, const QString& folder);

// Copies a bundle folder (not a link to one) to destination, which must not exist yet. Throws UpdateError.
void copy(const QString& source, const QString& destination);

} // namespace Ditto

} // namespace corvane

#pragma once

#include <QString>

namespace corvane {

// The reason given for a data file that decodes but does not hold what it must (the wrong root,
// an unknown storage kind): the file is in the wrong format.
QString fileReadCorruptReason();

} // namespace corvane

#pragma once

namespace corvane {

struct Invocation;

// corvane qr [NAME…] [--png FILE] [--yes] [--data-dir DIR]
int qrCommand(const Invocation& invocation);

} // namespace corvane

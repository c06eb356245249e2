#pragma once

namespace corvane {

struct Invocation;

// corvane import FILE… [--data-dir DIR]
int importCommand(const Invocation& invocation);
// corvane export cvbackup|secrets|otpauth FILE [--data-dir DIR] [--yes]
int exportCommand(const Invocation& invocation);

} // namespace corvane

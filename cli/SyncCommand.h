#pragma once

namespace corvane {

struct Invocation;

// corvane sync [--folder DIR] [--status] [--data-dir DIR]
int syncCommand(const Invocation& invocation);

} // namespace corvane

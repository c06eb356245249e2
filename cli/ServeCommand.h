#pragma once

namespace corvane {

struct Invocation;

// corvane serve [--port N] [--data-dir DIR]: the local code service without a tray. Prints the address
// once listening and answers until SIGINT or SIGTERM (exit 0); a port that cannot be bound exits 1.
int serveCommand(const Invocation& invocation);

} // namespace corvane

#pragma once

namespace corvane {

struct Invocation;

// corvane update --check [--data-dir DIR]: asks the release feed. Prints the newer version and its
// release page, or that this version is the newest (exit 0); a failed check prints why (exit 1).
// Without --check, a release this copy may not install itself prints the reason and the page (exit 1).
int updateCommand(const Invocation& invocation);

} // namespace corvane

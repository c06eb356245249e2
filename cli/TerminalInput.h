#pragma once

#include <QString>

#include <optional>

namespace corvane::cli {

// Whether standard input is a terminal, so prompts can be shown and answers retried.
bool inputIsTerminal();

// One line of standard input without its line end; on a terminal the prompt goes to standard
// error and the typed text is not echoed. Nothing at the end of the input (Ctrl-D).
std::optional<QString> readSecretLine(const QString& prompt);

} // namespace corvane::cli

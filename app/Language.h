#pragma once

#include <QStringList>

#include <optional>

class QCoreApplication;

namespace corvane {
class UserDefaults;
}

namespace corvane::Language {

// Chinese when the pinned language (the first entry of the program's "AppleLanguages" default)
// or, without a pin, the first system UI language starts with "zh"; English otherwise.
bool prefersChinese(const QStringList& systemLanguages, const std::optional<QStringList>& pinned);
// The pinned languages of the program's user-defaults domain, when it holds a non-empty list of
// texts; nothing without an identifier.
std::optional<QStringList> pinned(const UserDefaults& defaults, const QString& bundleIdentifier);
// The same in the user defaults under $XDG_CONFIG_HOME.
std::optional<QStringList> pinned(const QString& bundleIdentifier);
// Loads the English texts unless the interface is Chinese; remembers the choice.
void install(QCoreApplication& application, bool chinese);
// The interface language chosen at start.
bool isChinese();

} // namespace corvane::Language

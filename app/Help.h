#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace corvane {

// A section of the help page, by its anchor on the English and on the Chinese page.
struct HelpSection {
    QString english;
    QString chinese;
};

// The section about data the program cannot read.
HelpSection unreadableDataSection();

// The project's README in the interface language (README.zh-CN.md for Chinese), at the section when given.
QUrl readmeURL(const std::optional<HelpSection>& section = std::nullopt);
QUrl readmeURL(const std::optional<HelpSection>& section, bool chinese);

} // namespace corvane

/*
 * Picks the English or Chinese README address and sets the section's anchor in that same language
 * as the URL fragment; without an explicit choice, Language decides.
 */
#include "Help.h"

#include "Language.h"

namespace corvane {

HelpSection unreadableDataSection() {
    return {QStringLiteral("if-corvane-cant-read-its-data"), QStringLiteral("corvane-无法读取数据时")};
}

QUrl readmeURL(const std::optional<HelpSection>& section) {
    return readmeURL(section, Language::isChinese());
}

QUrl readmeURL(const std::optional<HelpSection>& section, bool chinese) {
    QUrl url(QString::fromUtf8(chinese ? CORVANE_README_ZH_URL : CORVANE_README_URL));
    if (section)
        url.setFragment(chinese ? section->chinese : section->english);
    return url;
}

} // namespace corvane

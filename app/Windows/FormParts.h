#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QStringList>

// Pieces the window forms share.
namespace corvane::formParts {

// The red line under a form that tells what is wrong; hidden while there is nothing to tell.
inline QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("error"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xD7, 0x26, 0x26));
    label->setPalette(palette);
    // A step smaller than the form's text, as a callout is.
    QFont font = label->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    label->setFont(font);
    label->setVisible(false);
    return label;
}

// A window's bold heading.
inline QLabel* headingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("heading"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Text in the secondary colour, scaled from the window's text size (callout 12/13, caption 10/13).
inline QLabel* secondaryLabel(const QString& text, qreal scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// Every image type this build of Qt can read, as one open-panel filter.
inline QString imageNameFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format).toLower());
    patterns.removeDuplicates();
    return QCoreApplication::translate("FormParts", "图片") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

// A field's accessible name: its label without the closing colon.
inline QString accessibleName(QString label) {
    while (label.endsWith(QChar(0xFF1A)) || label.endsWith(QLatin1Char(':')) || label.endsWith(QLatin1Char(' ')))
        label.chop(1);
    return label;
}

// Return anywhere in the window clicks the default button, never the one that has focus.
inline QPushButton* button(const QString& title, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

// The row of buttons at a window's foot: the others at the left, then reject and accept at the right, in that
// order on every desktop. The accept button is the default; Escape clicks the reject button, if there is one.
inline QDialogButtonBox* buttonRow(QWidget* window, QPushButton* reject, QPushButton* accept,
                                   const QList<QAbstractButton*>& others = {}) {
    auto* row = new QDialogButtonBox(window);
    // The macOS order keeps the action buttons at the left, where these windows have always had them.
    row->setStyleSheet(QStringLiteral("QDialogButtonBox { button-layout: %1 }").arg(int(QDialogButtonBox::MacLayout)));
    for (QAbstractButton* other : others)
        row->addButton(other, QDialogButtonBox::ActionRole);
    if (reject) {
        row->addButton(reject, QDialogButtonBox::RejectRole);
        auto* escape = new QShortcut(QKeySequence::Cancel, window);
        QObject::connect(escape, &QShortcut::activated, reject, &QAbstractButton::click);
    }
    row->addButton(accept, QDialogButtonBox::AcceptRole);
    accept->setDefault(true);
    return row;
}

} // namespace corvane::formParts

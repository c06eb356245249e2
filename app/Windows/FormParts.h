#pragma once

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>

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

} // namespace corvane::formParts

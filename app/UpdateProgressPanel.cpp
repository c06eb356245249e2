/*
 * Builds a fixed-size dialog in which the cancel button's enabled state doubles as the record of
 * whether the update may still be stopped: show() sets it for each step, cancelClicked() clears it
 * and reject() obeys it. The bar runs without a value until showDownloaded() gets a total.
 */
#include "UpdateProgressPanel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

QString byteCount(int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

UpdateProgressPanel::UpdateProgressPanel(std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), m_onCancel(std::move(onCancel)) {
    setWindowTitle(tr("正在更新 Corvane"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(380, 130);

    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    stack->setContentsMargins(20, 16, 20, 16);
    m_label = new QLabel(this);
    m_bar = new QProgressBar(this);
    // A range of 0 to 0 makes Qt draw a busy bar without a value.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_detail = new QLabel(this);
    QFont small = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF() is -1 for a font sized in pixels; the floor of 7 also covers that case.
    small.setPointSizeF(std::max(small.pointSizeF() - 1, 7.0));
    m_detail->setFont(small);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    m_cancelButton = new QPushButton(tr("取消"), this);
    // Buttons in a dialog are auto-default, so Return could otherwise cancel the update.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &UpdateProgressPanel::cancelClicked);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_cancelButton);
    stack->addWidget(m_label);
    stack->addWidget(m_bar);
    stack->addWidget(m_detail);
    stack->addLayout(row);
}

void UpdateProgressPanel::show(const QString& text, bool cancellable) {
    m_label->setText(text);
    m_cancelButton->setEnabled(cancellable);
    if (!cancellable) {
        m_detail->clear();
        m_bar->setRange(0, 0);
    }
    if (!isVisible()) {
        // Qualified because show(text, cancellable) hides the base method. Only a hidden panel is
        // raised, so later steps do not take the focus again.
        QDialog::show();
        raise();
        activateWindow();
    }
}

void UpdateProgressPanel::showDownloaded(int64_t received, std::optional<int64_t> expected) {
    if (expected && *expected > 0) {
        m_bar->setRange(0, 1000);
        // 3 MB of 12 MB gives 0.25 and thus 250 of 1000; receiving more than expected stops at
        // 1000.
        m_bar->setValue(int(std::min(double(received) / double(*expected), 1.0) * 1000));
        m_detail->setText(byteCount(received) + QStringLiteral(" / ") + byteCount(*expected));
    } else {
        m_detail->setText(byteCount(received));
    }
}

void UpdateProgressPanel::cancelClicked() {
    // Disabled before the callback, so a second click or Escape cannot cancel twice.
    m_cancelButton->setEnabled(false);
    if (m_onCancel)
        m_onCancel();
}

// The base method is not called, so the panel stays open until its owner closes it.
void UpdateProgressPanel::reject() {
    // Escape and the window's close button: only while the update may still be stopped.
    if (m_cancelButton->isEnabled())
        cancelClicked();
}

} // namespace corvane

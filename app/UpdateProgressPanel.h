#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvane {

// The small floating window that shows an update's step and download progress, with a cancel button
// while cancelling is still possible.
class UpdateProgressPanel : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressPanel(std::function<void()> onCancel, QWidget* parent = nullptr);

    // Shows the step text; without cancellable the byte counts go and the bar runs without a value.
    void show(const QString& text, bool cancellable);
    // Byte counts "received / expected"; the bar follows when the total is known.
    void showDownloaded(int64_t received, std::optional<int64_t> expected);
    void cancelClicked();

    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }
    QLabel* detail() const { return m_detail; }
    QPushButton* cancelButton() const { return m_cancelButton; }

protected:
    // Closing the window is the same as cancelling, while cancelling is allowed.
    void reject() override;

private:
    std::function<void()> m_onCancel;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace corvane

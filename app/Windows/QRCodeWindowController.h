#pragma once

#include "Windows/HostedWindowController.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace corvane {

// One QR code of a window: the text it holds and the line shown above it.
struct QRPage {
    QString caption;
    QString text;
};

// QR codes for a phone, one at a time with "1 / 3" and previous/next, the warning that anyone who
// sees a code can copy the account, and a countdown after which the window closes by itself. The
// countdown starts again when another code is shown, so each code gets the full time.
class QRCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds defaultTimeout{60};

    QRCodeView(std::function<void()> onClose, std::chrono::milliseconds timeout, QWidget* parent = nullptr);

    // Shows the first of the pages; none shows the empty note.
    void setPages(QList<QRPage> pages, const QString& emptyNote = {});
    int page() const { return m_page; }
    qsizetype pageCount() const { return m_pages.size(); }
    void showPage(int page);
    // The current code as drawn, null when there is none.
    QImage image() const { return m_image; }

private:
    void restartCountdown();
    void updateCountdown();

    std::function<void()> m_onClose;
    std::chrono::milliseconds m_timeout;
    QList<QRPage> m_pages;
    int m_page = 0;
    QImage m_image;
    QTimer* m_closeTimer = nullptr;
    QTimer* m_tick = nullptr;

    QLabel* m_caption = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_countdown = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
};

// The "显示二维码…" window of one account: its otpauth URL as a QR code and its name.
class QRCodeWindowController : public HostedWindowController {
    Q_OBJECT
public:
    QRCodeWindowController(DesktopServices& desktop, QString name, QString url,
                           std::chrono::milliseconds timeout = QRCodeView::defaultTimeout, QObject* parent = nullptr);

    QString title() const override;
    // The content of the open window, or null.
    QRCodeView* view() const;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    QString m_name;
    QString m_url;
    std::chrono::milliseconds m_timeout;
};

} // namespace corvane

/*
 * Shows a list of texts as QR codes, one page at a time, and asks its owner to close it when the
 * time runs out. New content comes in through setPages, paging goes through showPage, and both end
 * in restartCountdown. That arms two timers: a single-shot one that calls the close callback, and
 * a repeating one that only updates the seconds on display. The controller at the end wraps this
 * view in a window with a single page, so the pager stays hidden there.
 */
#include "Windows/QRCodeWindowController.h"

#include "Windows/FormParts.h"
#include "formats/QRCodeWriter.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// The share of the screen's shorter side a code may take: large enough for a phone across the
// desk, small enough to leave the window's text on the screen.
constexpr double screenShare = 0.45;

// Tries the widget's own screen, then the primary one, then falls back to a fixed side. With 1920
// by 1040 available, the shorter side counts: 1040 * 0.45 gives 468.
int availableSide(const QWidget& widget) {
    QScreen* screen = widget.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 480;
    const QRect available = screen->availableGeometry();
    return int(std::min(available.width(), available.height()) * screenShare);
}

} // namespace

QRCodeView::QRCodeView(std::function<void()> onClose, std::chrono::milliseconds timeout, QWidget* parent)
    : QWidget(parent), m_onClose(std::move(onClose)), m_timeout(timeout) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(20, 20, 20, 20);

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("caption"));
    // The caption is an account's name. As plain text, a name that contains markup is shown as
    // typed instead of being rendered.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setAlignment(Qt::AlignCenter);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    column->addWidget(m_caption);

    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setAlignment(Qt::AlignCenter);
    // The quiet zone must stay white whatever the theme's window colour.
    m_code->setAutoFillBackground(true);
    QPalette white = m_code->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_code->setPalette(white);
    // Matters only when the label holds a note or the "too long" message in place of a picture.
    m_code->setWordWrap(true);
    column->addWidget(m_code, 0, Qt::AlignCenter);

    auto* pager = new QHBoxLayout;
    m_previous = formParts::button(tr("上一个"), QStringLiteral("previous"), this);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("position"));
    m_position->setAlignment(Qt::AlignCenter);
    m_next = formParts::button(tr("下一个"), QStringLiteral("next"), this);
    pager->addWidget(m_previous);
    pager->addWidget(m_position, 1);
    pager->addWidget(m_next);
    column->addLayout(pager);

    QLabel* warning = formParts::errorLabel(this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setText(tr("任何看到这个二维码的人都能复制账号。请只让自己的手机扫描，不要截图或拍照分享。"));
    warning->setVisible(true);
    column->addWidget(warning);

    auto* bottom = new QHBoxLayout;
    m_countdown = formParts::secondaryLabel({}, 12.0 / 13.0, this);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    bottom->addWidget(m_countdown, 1);
    QPushButton* close = formParts::button(tr("关闭"), QStringLiteral("close"), this);
    bottom->addWidget(formParts::buttonRow(this, nullptr, close));
    column->addLayout(bottom);

    // Single-shot, so each start leads to at most one call of m_onClose. The callback is tested
    // first because calling an empty std::function throws.
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &QRCodeView::updateCountdown);
    // Neither handler checks the range, because showPage ignores an index outside the list.
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // Must stay last: it writes to the labels, the pager buttons and both timers made above. The
    // countdown therefore already runs while the view is empty.
    setPages({});
}

void QRCodeView::setPages(QList<QRPage> pages, const QString& emptyNote) {
    m_pages = std::move(pages);
    m_page = 0;
    if (m_pages.isEmpty()) {
        m_image = {};
        m_caption->clear();
        // A QLabel holds either a text or a picture, and setting one drops the other, so the later
        // call decides what is seen. Here that is the note; showPage orders its calls the same
        // way.
        m_code->setPixmap({});
        m_code->setText(emptyNote);
        m_position->clear();
        m_previous->setVisible(false);
        m_next->setVisible(false);
        restartCountdown();
        return;
    }
    showPage(0);
}

void QRCodeView::showPage(int page) {
    // A refused index changes nothing and leaves the countdown running. With no pages, every index
    // is refused.
    if (page < 0 || page >= m_pages.size())
        return;
    m_page = page;
    const QRPage& current = m_pages[page];
    m_caption->setText(current.caption);
    const std::optional<QRMatrix> matrix = QRCodeWriter::encode(current.text);
    if (matrix) {
        // The module size is worked out again for each page, from the screen the view is on at
        // that moment.
        m_image = QRCodeWriter::image(*matrix, QRCodeWriter::modulePixelsFor(*matrix, availableSide(*this)));
        m_code->setText({});
        m_code->setPixmap(QPixmap::fromImage(m_image));
    } else {
        m_image = {};
        m_code->setPixmap({});
        m_code->setText(tr("内容太长，放不进一个二维码。"));
    }
    // With three pages, page 1 reads "2 / 3" and both buttons work; at page 2 only the way back is
    // enabled.
    const bool several = m_pages.size() > 1;
    m_position->setText(several ? tr("%1 / %2").arg(page + 1).arg(m_pages.size()) : QString());
    m_previous->setVisible(several);
    m_next->setVisible(several);
    m_previous->setEnabled(page > 0);
    m_next->setEnabled(page + 1 < m_pages.size());
    restartCountdown();
}

void QRCodeView::restartCountdown() {
    // Starting a running QTimer restarts it with the full interval, so time left from the previous
    // page is dropped.
    m_closeTimer->start(m_timeout);
    m_tick->start();
    // Without this call the label would keep the old number until the first tick, a second later.
    updateCountdown();
}

void QRCodeView::updateCountdown() {
    // remainingTime is -1 while the timer is not running, hence the lower bound of 0. Rounding up
    // makes 59001 ms read 60 and 59000 ms read 59, so 0 appears only when no time is left.
    const auto remaining = std::max<long long>(0, m_closeTimer->remainingTime());
    const auto seconds = (remaining + 999) / 1000;
    m_countdown->setText(tr("%1 秒后自动关闭").arg(seconds));
}

QRCodeWindowController::QRCodeWindowController(DesktopServices& desktop, QString name, QString url,
                                               std::chrono::milliseconds timeout, QObject* parent)
    : HostedWindowController(desktop, parent), m_name(std::move(name)), m_url(std::move(url)), m_timeout(timeout) {}

QString QRCodeWindowController::title() const {
    return tr("二维码");
}

QRCodeView* QRCodeWindowController::view() const {
    return window() ? window()->findChild<QRCodeView*>() : nullptr;
}

QWidget* QRCodeWindowController::makeContent(std::function<void()> close) {
    // The one close callback serves both the button and the timeout.
    auto* view = new QRCodeView(std::move(close), m_timeout);
    view->setPages({{m_name, m_url}});
    return view;
}

} // namespace corvane

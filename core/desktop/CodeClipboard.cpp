#include "desktop/CodeClipboard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <climits>
#include <cmath>

namespace corvane {

namespace {

int millisecondsUntil(Instant at) {
    const double milliseconds = std::ceil((at - now()) * 1000);
    if (!(milliseconds > 0)) {
        return 0;
    }
    return milliseconds >= INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

} // namespace

CodeClipboard::Cancel CodeClipboard::timer(Instant at, Action action) {
    // Owned by the application so that a timer still pending at exit is freed with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    // A coarse timer may be late by 5 % of the interval: seconds for a long code period.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start(millisecondsUntil(at));
    return [timer = QPointer<QTimer>(timer)] {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    };
}

CodeClipboard::CodeClipboard(std::unique_ptr<Pasteboard> pasteboard, Schedule schedule)
    : m_pasteboard(std::move(pasteboard)), m_schedule(std::move(schedule)),
      m_self(std::make_shared<CodeClipboard*>(this)) {}

// The pending removal is dropped without cancelling it: its timer finds no clipboard and does nothing.
CodeClipboard::~CodeClipboard() = default;

void CodeClipboard::copy(const QString& code, Instant until) {
    write(code, until, false);
}

CodeClipboard::Action CodeClipboard::copyForPasting(const QString& code, Instant until) {
    // Every representation comes back, not only text: an image, a list of files or formatted text survive the fill.
    PasteboardItem previous = m_pasteboard->contents();
    previous.remove(transientType);
    const bool restores = !previous.isEmpty();
    const int64_t written = write(code, until, restores);
    return [self = std::weak_ptr<CodeClipboard*>(m_self), previous = std::move(previous), written, restores] {
        const std::shared_ptr<CodeClipboard*> alive = self.lock();
        if (!alive || !restores) {
            return;
        }
        CodeClipboard& clipboard = **alive;
        if (clipboard.m_pasteboard->changeCount() != written) {
            return;
        }
        clipboard.cancelPending();
        clipboard.m_pasteboard->clearContents();
        clipboard.m_pasteboard->writeObjects(previous);
    };
}

void CodeClipboard::removeCodeIfUnchanged() {
    if (!m_pending) {
        return;
    }
    const int64_t written = m_pending->changeCount;
    cancelPending();
    if (m_pasteboard->changeCount() == written) {
        m_pasteboard->clearContents();
    }
}

int64_t CodeClipboard::write(const QString& code, Instant until, bool transient) {
    cancelPending();
    m_pasteboard->clearContents();
    PasteboardItem item{{Pasteboard::stringType, code.toUtf8()}, {concealedType, {}}};
    if (transient) {
        item.insert(transientType, {});
    }
    m_pasteboard->writeObjects(item);
    const int64_t written = m_pasteboard->changeCount();
    Cancel cancel = m_schedule(until, [self = std::weak_ptr<CodeClipboard*>(m_self)] {
        if (const std::shared_ptr<CodeClipboard*> alive = self.lock()) {
            (*alive)->removeCodeIfUnchanged();
        }
    });
    m_pending = Pending{written, std::move(cancel)};
    return written;
}

void CodeClipboard::cancelPending() {
    if (!m_pending) {
        return;
    }
    // Taken out first: a cancel function may be called from within the very action it would stop.
    const Cancel cancel = std::move(m_pending->cancel);
    m_pending.reset();
    if (cancel) {
        cancel();
    }
}

} // namespace corvane

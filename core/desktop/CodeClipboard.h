#pragma once

#include "Clock.h"
#include "desktop/Pasteboard.h"

#include <QLatin1String>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Puts one-time codes on the pasteboard, marked so that clipboard histories skip them, and takes each away again
// when it expires unless something else was copied meanwhile. Main thread only.
class CodeClipboard {
public:
    using Action = std::function<void()>;
    // Stops a scheduled action that has not run yet; harmless afterwards.
    using Cancel = std::function<void()>;
    // Arranges for the action to run once at the instant and returns the function that cancels it.
    using Schedule = std::function<Cancel(Instant at, Action action)>;

    // Written as empty data on every code.
    static constexpr QLatin1String concealedType{"org.nspasteboard.ConcealedType"};
    // Written as empty data on a code for pasting over earlier text, which comes back after the paste.
    static constexpr QLatin1String transientType{"org.nspasteboard.TransientType"};

    // The default schedule: a one-shot timer on the main thread; an instant already past fires at the next turn
    // of the event loop.
    static Cancel timer(Instant at, Action action);

    explicit CodeClipboard(std::unique_ptr<Pasteboard> pasteboard, Schedule schedule = timer);
    ~CodeClipboard();
    CodeClipboard(const CodeClipboard&) = delete;
    CodeClipboard& operator=(const CodeClipboard&) = delete;

    Pasteboard& pasteboard() const { return *m_pasteboard; }

    // Writes the code for the user to paste by hand; it leaves the pasteboard at until.
    void copy(const QString& code, Instant until);
    // Writes the code for an automatic paste, leaving at until. Run the returned action once the code has been
    // pasted: it puts back what was there before, in every representation, unless the pasteboard has changed since.
    Action copyForPasting(const QString& code, Instant until);
    // Cancels the pending removal and empties the pasteboard now if it still holds the code last written.
    void removeCodeIfUnchanged();

private:
    struct Pending {
        int64_t changeCount;
        Cancel cancel;
    };

    int64_t write(const QString& code, Instant until, bool transient);
    void cancelPending();

    std::unique_ptr<Pasteboard> m_pasteboard;
    Schedule m_schedule;
    std::optional<Pending> m_pending;
    // Held weakly by the scheduled removal and the restore action, so that neither keeps the clipboard alive
    // and both do nothing once it is gone.
    std::shared_ptr<CodeClipboard*> m_self;
};

} // namespace corvane

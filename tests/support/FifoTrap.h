#pragma once

// A FIFO where a file is expected. A reader that opens it and waits for a writer would hang the test for
// ever: a watchdog releases such a reader after a while (it opens the FIFO for writing and closes it, so the
// reader sees an empty file), and says whether it had to.

#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane::testing {

class FifoTrap {
public:
    explicit FifoTrap(const QString& path, std::chrono::milliseconds patience = std::chrono::seconds(5))
        : m_path(QFile::encodeName(path)), m_made(::mkfifo(m_path.constData(), 0600) == 0) {
        if (!m_made)
            return;
        m_watchdog = std::thread([this, deadline = std::chrono::steady_clock::now() + patience] {
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < deadline)
                    continue;
                // Without a reader this fails with ENXIO: keep trying until one shows up or the test ends.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    m_sprung = true;
                }
            }
        });
    }
    ~FifoTrap() {
        m_stop = true;
        if (m_watchdog.joinable())
            m_watchdog.join();
    }
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;

    bool made() const { return m_made; }
    // Whether a reader waited for a writer until the watchdog released it.
    bool sprung() const { return m_sprung; }

private:
    QByteArray m_path;
    bool m_made;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sprung{false};
    std::thread m_watchdog;
};

} // namespace corvane::testing

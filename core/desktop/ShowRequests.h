#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace corvane {

// Lets a later launch of the program ask the running copy to show itself (its window, or its menu), so that a
// copy whose window was closed on a desktop without a tray is never out of reach. A local socket beside the
// running-copy lock, in the user's private runtime folder; only processes of the same user are answered.
class ShowRequests : public QObject {
    Q_OBJECT
public:
    // path: the socket, RunningCopies::socketPath() of the identifier this copy claimed.
    explicit ShowRequests(QString path, QObject* parent = nullptr);
    ~ShowRequests() override;

    // Listens in place of whatever a copy that has ended left at the path; call only while holding the claim.
    // False when the socket cannot be made.
    bool listen();

    // Asks the copy listening at path to show itself; true once it has acknowledged. Waits at most timeout.
    static bool ask(const QString& path, int timeoutMilliseconds = 3000);

signals:
    void showRequested();

private:
    void accept();

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace corvane

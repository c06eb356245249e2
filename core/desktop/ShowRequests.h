#pragma once

#include "desktop/CodeTyper.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace corvane {

// Lets a later launch of the program ask the running copy to show itself (its window, or its menu), so that a
// copy whose window was closed on a desktop without a tray is never out of reach, or to fill an account's code as its
// hot key does. A local socket beside the running-copy lock, in the user's private runtime folder; only processes of
// the same user are answered.
class ShowRequests : public QObject {
    Q_OBJECT
public:
    // path: the socket, RunningCopies::socketPath() of the identifier this copy claimed.
    explicit ShowRequests(QString path, QObject* parent = nullptr);
    ~ShowRequests() override;

    // Listens in place of whatever a copy that has ended left at the path; call only while holding the claim.
    // False when the socket cannot be made.
    bool listen();

    // Fills the account at position account (1-10) and hands the outcome to answer, which may be called later.
    using FillHandler = std::function<void(int account, std::function<void(FillOutcome)> answer)>;
    // Without a handler fill requests go unanswered, as in a copy that does not know them.
    void setFillHandler(FillHandler handler);

    // Asks the copy listening at path to show itself; true once it has acknowledged. Waits at most timeout.
    static bool ask(const QString& path, int timeoutMilliseconds = 3000);
    // Asks the copy listening at path to fill the account at position account (1-10); nothing when no copy answers
    // (none runs, or an older one that knows no fill requests) within timeout.
    static std::optional<FillOutcome> askToFill(const QString& path, int account, int timeoutMilliseconds = 5000);

signals:
    void showRequested();

private:
    void accept();
    // Answers one request line; false when it is none.
    bool answer(QLocalSocket* socket, const QByteArray& line);

    QString m_path;
    FillHandler m_fill;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace corvane

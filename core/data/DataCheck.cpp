/*
 * Runs the program inside another bundle with a migration flag and decides from its exit status
 * and printed report whether it can read the current data. run finds the executable through
 * Info.plist, waits for it up to the timeout and passes the result to evaluate, which throws
 * unless everything matches. Returning normally is the only sign of success.
 */
#include "data/DataCheck.h"

#include "PlainText.h"
#include "data/PropertyList.h"
#include "desktop/ProcessRunner.h"

#include <QDir>

namespace corvane {

QString DataCheckError::description() const {
    if (m_kind == Kind::dataCheckTimedOut)
        return tr("新版本读取数据超时。如果出现了密钥环解锁框，请解锁后再试一次。");
    return tr("新版本读取数据时没有通过检查：%1").arg(m_message);
}

namespace {

// The first line with the key wins, and the "=" in the prefix keeps "status" from matching a
// longer key. A missing key reads as "none", which also shows up in the error text.
QString valueOf(const QStringList& lines, const QString& key) {
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QStringLiteral("none");
}

} // namespace

void DataCheck::run(const QString& app, const QString& expectedStorage, double timeout) {
    const std::optional<QVariantMap> info =
        PropertyList::readDictionary(QDir(app).filePath(QStringLiteral("Contents/Info.plist")));
    const QVariant executable = info ? info->value(QStringLiteral("CFBundleExecutable")) : QVariant();
    const QString name = executable.typeId() == QMetaType::QString ? executable.toString() : QString();
    // The name must stay inside Contents/MacOS.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        throw DataCheckError::dataCheck(QStringLiteral("CFBundleExecutable"));

    ProcessResult result;
    try {
        result = ProcessRunner::run(QDir(app).filePath(QStringLiteral("Contents/MacOS/") + name),
                                    {QStringLiteral("--migrate-data")}, timeout);
    } catch (const ProcessRunnerError& error) {
        // Only a timeout keeps its own kind, since its description tells the user to unlock the
        // keyring and try again.
        if (error.kind() == ProcessRunnerError::Kind::timedOut)
            throw DataCheckError::dataCheckTimedOut();
        // The check's own sentence carries the system's reason.
        throw DataCheckError::dataCheck(error.message());
    }
    evaluate(result.status, result.output, expectedStorage);
}

void DataCheck::evaluate(int exitStatus, const QString& output, const QString& expectedStorage) {
    // Empty lines are dropped, so a two-character line ending such as CR LF does not add a blank
    // entry.
    QStringList lines;
    QString current;
    for (const QChar c : output) {
        if (isLineBreak(c)) {
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines.append(current);

    const QString status = valueOf(lines, QStringLiteral("status"));
    const QString storage = valueOf(lines, QStringLiteral("storage"));
    // All three conditions must hold: a clean exit with status=no-data still fails when the
    // reported storage differs from the expected one.
    const bool accepted = exitStatus == 0 &&
                          (status == QLatin1String("already-migrated") || status == QLatin1String("no-data")) &&
                          storage == expectedStorage;
    if (!accepted)
        throw DataCheckError::dataCheck(
            QStringLiteral("exit=%1 status=%2 storage=%3").arg(QString::number(exitStatus), status, storage));
}

} // namespace corvane

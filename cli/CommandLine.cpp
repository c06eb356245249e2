#include "CommandLine.h"

#include "accounts/AccountStore.h"
#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace corvane {

namespace {

class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
public:
    static QString usage() {
        return tr("用法：\n"
                  "  corvane list [--data-dir 目录]         列出所有记录、当前验证码和剩余秒数\n"
                  "  corvane code 名称 [--data-dir 目录]    只输出该记录的当前验证码\n"
                  "  corvane add 名称 URL [--data-dir 目录] 添加一条 otpauth:// 记录\n"
                  "  corvane --help | --version\n");
    }
    static QString unknownOption(const QString& option) { return tr("未知的选项：%1").arg(option); }
    static QString missingValue(const QString& option) { return tr("选项 %1 需要一个值。").arg(option); }
    static QString unknownCommand(const QString& command) { return tr("未知的命令：%1").arg(command); }
    static QString wrongArguments(const QString& command) { return tr("命令 %1 的参数个数不对。").arg(command); }
    static QString noSuchAccount(const QString& name) { return tr("没有名为「%1」的记录。").arg(name); }
    static QString cannotCreateDirectory(const QString& path) { return tr("无法创建数据目录 %1。").arg(path); }
};

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

void printLine(FILE* stream, const QString& text) { print(stream, text + QLatin1Char('\n')); }

int usageError(const QString& message) {
    printLine(stderr, message);
    print(stderr, CommandLine::usage());
    return 2;
}

QString defaultDataDirectory() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Corvane"));
}

// Creates the data directory (owner only) before the first write into it.
bool ensureDirectory(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

QString singleLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

int list(const AccountStore& store) {
    QString out;
    for (const AccountCode& code : store.codes(now())) {
        out += singleLine(code.account.name) + QLatin1Char('\t') + code.displayCode() + QLatin1Char('\t');
        if (code.secondsRemaining)
            out += QString::number(*code.secondsRemaining);
        out += QLatin1Char('\n');
    }
    print(stdout, out);
    return 0;
}

int code(const AccountStore& store, const QString& name) {
    const std::optional<AccountCode> code = store.code(name, now());
    if (!code) {
        printLine(stderr, CommandLine::noSuchAccount(name));
        return 1;
    }
    if (const auto* error = std::get_if<OTPAuthURLError>(&code->result)) {
        printLine(stderr, error->description());
        return 1;
    }
    printLine(stdout, std::get<QString>(code->result));
    return 0;
}

} // namespace

int runCommandLine(const QStringList& arguments) {
    QStringList words;
    std::optional<QString> dataDirectory;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            words.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            print(stdout, CommandLine::usage());
            return 0;
        } else if (argument == QLatin1String("--version")) {
            printLine(stdout, QStringLiteral("corvane ") + QCoreApplication::applicationVersion());
            return 0;
        } else if (argument == QLatin1String("--data-dir")) {
            if (i + 1 >= arguments.size())
                return usageError(CommandLine::missingValue(argument));
            dataDirectory = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--data-dir="))) {
            dataDirectory = argument.mid(int(qstrlen("--data-dir=")));
        } else {
            return usageError(CommandLine::unknownOption(argument));
        }
    }
    if (words.isEmpty()) {
        print(stderr, CommandLine::usage());
        return 2;
    }

    const QString command = words.takeFirst();
    const qsizetype expected = command == QLatin1String("list")   ? 0
                               : command == QLatin1String("code") ? 1
                               : command == QLatin1String("add")  ? 2
                                                                  : -1;
    if (expected < 0)
        return usageError(CommandLine::unknownCommand(command));
    if (words.size() != expected)
        return usageError(CommandLine::wrongArguments(command));

    const QString directory = dataDirectory.value_or(defaultDataDirectory());
    std::unique_ptr<AccountStore> store;
    try {
        store = std::make_unique<AccountStore>(directory);
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return 2;
    }

    if (command == QLatin1String("list"))
        return list(*store);
    if (command == QLatin1String("code"))
        return code(*store, words[0]);

    try {
        // Parse before creating anything, so a bad URL leaves no trace.
        OTPAuthURL::parse(words[1].trimmed());
        if (!ensureDirectory(directory)) {
            printLine(stderr, CommandLine::cannotCreateDirectory(directory));
            return 1;
        }
        store->add(words[0], words[1]);
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return 1;
    }
    return 0;
}

} // namespace corvane

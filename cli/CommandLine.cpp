/*
 * Turns an argument list into the run of one command and an exit status. runCommandLine first
 * answers the options that replace a command, then finds the first word in a table, sorts the
 * other arguments into words, flags and values, and passes them as an Invocation to the command's
 * function. The commands defined here reach the accounts through cli::openStore, and those that
 * change them first ask trayCopyOwnsData whether a running copy holds the same data. Results go to
 * stdout and errors to stderr. These commands return 0 when done, 1 when the request fails and 2
 * when the store can't be opened; wrong usage also gives 2.
 */
#include "CommandLine.h"

#include "ExchangeCommands.h"
#include "FillCommand.h"
#include "MigrateDataCommand.h"
#include "QRCommand.h"
#include "ServeCommand.h"
#include "SyncCommand.h"
#include "TerminalInput.h"
#include "UpdateCommand.h"

#include "accounts/AccountStore.h"
#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "desktop/RunningCopies.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <functional>

namespace corvane {

namespace {

// Gives the messages a translation context without being a QObject. Free functions below call its
// tr as well, so renaming the context would detach all of these texts from their translations.
class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
public:
    static QString usage() {
        return tr(
            "用法：\n"
            "  corvane list [--data-dir 目录]         列出所有记录、当前验证码和剩余秒数\n"
            "  corvane code 名称 [--data-dir 目录]    只输出该记录的当前验证码\n"
            "  corvane add 名称 [--data-dir 目录]     添加一条记录，otpauth:// URL 从标准输入读取（终端上不回显）\n"
            "  corvane add 名称 URL [--data-dir 目录] 同上，但写在命令行里的 URL 连同密钥会出现在进程列表和\n"
            "                                         shell 历史里，本机其他用户也能看到\n"
            "  corvane remove 名称 [--data-dir 目录]  删除该记录\n"
            "  corvane rename 旧名称 新名称 [--data-dir 目录]\n"
            "                                         重命名该记录\n"
            "  corvane serve [--port 端口] [--data-dir 目录] 在 http://localhost:端口 上提供验证码，直到被中断\n"
            "  corvane import 文件… [--data-dir 目录]  导入 .cvbackup、.secrets、otpauth:// 列表或二维码图片\n"
            "  corvane export 格式 文件 [--data-dir 目录] [--yes]\n"
            "                                         导出为 cvbackup（加密）、secrets 或 otpauth（明文，需 --yes）\n"
            "  corvane update --check [--data-dir 目录] 检查有没有新版本，有就输出版本号和发布页面\n"
            "  corvane update [--data-dir 目录]       下载、校验并安装新版本，装好后不自动启动\n"
            "  corvane qr [名称…] [--png 文件] [--yes] [--data-dir 目录]\n"
            "                                         以二维码显示记录的 otpauth URL，不给名称时显示全部记录的\n"
            "                                         迁移二维码（供手机扫描）；--png 写成 PNG 文件\n"
            "  corvane sync [--folder 目录] [--status] [--yes] [--data-dir 目录]\n"
            "                                         与同步文件夹里其他电脑的记录合并一次（文件夹会被记住）；\n"
            "                                         --status 只显示同步状态；--yes 允许一次删除超过一半的记录\n"
            "  corvane fill 编号 [--data-dir 目录]    把第 编号 条记录（1–10，对应快捷键数字 0–9）的验证码输入到\n"
            "                                         当前窗口；托盘里的 Corvane 在运行时由它输入\n"
            "  corvane --help | --version\n");
    }
    static QString unknownOption(const QString& option) { return tr("未知的选项：%1").arg(option); }
    static QString missingValue(const QString& option) { return tr("选项 %1 需要一个值。").arg(option); }
    static QString unknownCommand(const QString& command) { return tr("未知的命令：%1").arg(command); }
    static QString wrongArguments(const QString& command) { return tr("命令 %1 的参数个数不对。").arg(command); }
    static QString noSuchAccount(const QString& name) { return tr("没有名为「%1」的记录。").arg(name); }
    static QString urlPrompt() { return tr("otpauth:// URL（输入时不显示）："); }
    static QString noURL() { return tr("标准输入里没有 URL。"); }
    static QString trayCopyRuns(int64_t pid) {
        return tr("Corvane 正在托盘里运行（进程 "
                  "%1），这时不能从命令行修改账号，否则它下次保存时会覆盖这些改动。请在托盘菜单里添加"
                  "或导入，或者先退出它。")
            .arg(pid);
    }
};

using namespace cli;

// The pair \r\n is replaced before the single characters, so a Windows line end becomes one space,
// not two: "A\r\nB" gives "A B". The list command prints one record per line, which a line break
// in a name would split.
QString singleLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

int listCommand(const Invocation& invocation) {
    const std::unique_ptr<AccountStore> store = openStore(invocation);
    if (!store)
        return 2;
    QString out;
    // now() is evaluated once, before the loop, so the codes and the seconds in one listing belong
    // to the same instant.
    for (const AccountCode& code : store->codes(now())) {
        out += singleLine(code.account.name) + QLatin1Char('\t') + code.displayCode() + QLatin1Char('\t');
        // The tab before this field is already written, so a record without remaining seconds ends
        // in an empty last field instead of a missing one.
        if (code.secondsRemaining)
            out += QString::number(*code.secondsRemaining);
        out += QLatin1Char('\n');
    }
    print(stdout, out);
    return 0;
}

int codeCommand(const Invocation& invocation) {
    const std::unique_ptr<AccountStore> store = openStore(invocation);
    if (!store)
        return 2;
    const QString& name = invocation.words[0];
    const std::optional<AccountCode> code = store->code(name, now());
    if (!code) {
        printLine(stderr, CommandLine::noSuchAccount(name));
        return 1;
    }
    // The error has to be ruled out first: std::get below throws when the variant holds something
    // other than a QString.
    if (const auto* error = std::get_if<OTPAuthURLError>(&code->result)) {
        printLine(stderr, error->description());
        return 1;
    }
    printLine(stdout, std::get<QString>(code->result));
    return 0;
}

int addCommand(const Invocation& invocation) {
    // Asked before the URL is read, so nobody types a secret for an add that is then refused.
    if (trayCopyOwnsData(invocation))
        return 1;
    // The URL holds the secret: read from standard input it stays out of the process list and the
    // shell history, where an argument would show it to every user of the computer.
    QString url;
    // A lone "-" as the second word means standard input, just like no second word. The argument
    // loop in runCommandLine lets "-" through as a word for this.
    if (invocation.words.size() == 2 && invocation.words[1] != QLatin1String("-")) {
        url = invocation.words[1];
    } else {
        const std::optional<QString> line = readSecretLine(CommandLine::urlPrompt());
        if (!line) {
            printLine(stderr, CommandLine::noURL());
            return 1;
        }
        url = *line;
    }
    // Parse before opening the data (which prepares the folder), so a bad URL leaves no trace.
    try {
        // Only the exception matters here; the parsed value is dropped.
        OTPAuthURL::parse(url.trimmed());
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return 1;
    }
    const std::unique_ptr<AccountStore> store = openStore(invocation);
    if (!store)
        return 2;
    // A URL that parses can still be refused or fail to be saved, so an Error from add is reported
    // in the same way.
    try {
        store->add(invocation.words[0], url);
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return 1;
    }
    return 0;
}

// The id of the account with exactly this name; says so when there is none.
std::optional<QUuid> accountNamed(const AccountStore& store, const QString& name) {
    // The comparison is case-sensitive, and when several accounts share the name the first in list
    // order is taken.
    for (const Account& account : store.accounts()) {
        if (account.name == name)
            return account.id;
    }
    printLine(stderr, CommandLine::noSuchAccount(name));
    return std::nullopt;
}

// Applies one change to the account named by the first word, as `remove` and `rename` do.
int changeNamedAccount(const Invocation& invocation, const std::function<void(AccountStore&, const QUuid&)>& change) {
    // This comes before openStore because opening also prepares the data directory, which must not
    // happen under a running copy that owns it.
    if (trayCopyOwnsData(invocation))
        return 1;
    const std::unique_ptr<AccountStore> store = openStore(invocation);
    if (!store)
        return 2;
    const std::optional<QUuid> id = accountNamed(*store, invocation.words[0]);
    if (!id)
        return 1;
    try {
        change(*store, *id);
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return 1;
    }
    return 0;
}

int removeCommand(const Invocation& invocation) {
    return changeNamedAccount(invocation, [](AccountStore& store, const QUuid& id) { store.remove(id); });
}

// The command table demands exactly two words, so words[1], the new name, is there. Capturing the
// invocation by reference is fine because the change runs before this call returns.
int renameCommand(const Invocation& invocation) {
    return changeNamedAccount(invocation,
                              [&](AccountStore& store, const QUuid& id) { store.rename(id, invocation.words[1]); });
}

struct Command {
    const char* name;
    // Called only after the number of words has been checked, so a command may index words up to
    // minWords without looking.
    int (*run)(const Invocation&);
    qsizetype minWords;  // positional words after the command
    qsizetype maxWords;  // -1: no limit
    // Accepted both as "--port 8080" and as "--port=8080".
    QStringList options; // options taking a value
    QStringList flags;   // options without a value
};

// The table is built on the first call and lives until the program ends, so the iterator
// runCommandLine takes from it stays valid while the arguments are read.
const QList<Command>& commands() {
    // clang-format off
    static const QList<Command> table{
        {"list", listCommand, 0, 0, {"--data-dir"}, {}},
        {"code", codeCommand, 1, 1, {"--data-dir"}, {}},
        {"add", addCommand, 1, 2, {"--data-dir"}, {}},
        {"remove", removeCommand, 1, 1, {"--data-dir"}, {}},
        {"rename", renameCommand, 2, 2, {"--data-dir"}, {}},
        {"sync", syncCommand, 0, 0, {"--folder", "--data-dir"}, {"--status", "--yes"}},
        {"serve", serveCommand, 0, 0, {"--port", "--data-dir"}, {}},
        {"import", importCommand, 1, -1, {"--data-dir"}, {}},
        {"export", exportCommand, 2, 2, {"--data-dir"}, {"--yes"}},
        {"update", updateCommand, 0, 0, {"--data-dir"}, {"--check"}},
        {"qr", qrCommand, 0, -1, {"--png", "--data-dir"}, {"--yes"}},
        {"fill", fillCommand, 1, 1, {"--data-dir"}, {}},
    };
    // clang-format on
    return table;
}

// Returns the exit status, so callers can report and leave in one statement.
int usageError(const QString& message) {
    printLine(stderr, message);
    print(stderr, CommandLine::usage());
    return 2;
}

} // namespace

QString CommandLineError::description() const {
    switch (m_kind) {
    case Kind::noPassword:
        return tr("标准输入里没有密码。");
    case Kind::targetExists:
        return tr("%1 已经存在，没有覆盖它。请换一个文件名，或者先删除这个文件。").arg(m_path);
    }
    // A kind without a case above ends up here with an empty text.
    return {};
}

// Both values go into one arg call, which fills the places in a single pass. With chained calls a
// label "a%2" and a text "b" would give "ab：b"; this way the label stays "a%2".
QString cli::labelled(const QString& label, const QString& text) {
    return CommandLine::tr("%1：%2").arg(label, text);
}

QString cli::passwordPrompt() {
    return CommandLine::tr("密码：");
}

// Writes UTF-8 whatever the locale. The flush at each call keeps stdout and stderr in the order
// they were written, even when stdout is a buffered pipe, and shows text that has no line end.
void cli::print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void cli::printLine(FILE* stream, const QString& text) {
    print(stream, text + QLatin1Char('\n'));
}

namespace {

AppEnvironment environmentOf(const Invocation& invocation, const AppBundle& bundle) {
    AppEnvironment environment = AppEnvironment::fromBundle(bundle);
    if (const auto directory = invocation.value(QStringLiteral("--data-dir"))) {
        // A relative directory is resolved against the current one: "data" given in /home/u
        // becomes /home/u/data.
        environment.dataDirectory = QFileInfo(*directory).absoluteFilePath();
        // With --data-dir the bundle's seed directory goes too; without the option both settings
        // stay as fromBundle set them.
        environment.seedDirectory.reset();
    }
    return environment;
}

// Needs an existing QCoreApplication, which is what knows the executable's path.
AppBundle runningBundle() {
    return AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
}

} // namespace

AppEnvironment cli::environment(const Invocation& invocation) {
    return environmentOf(invocation, runningBundle());
}

// Returns null only after printing the reason, so callers just return their exit status.
std::unique_ptr<AccountStore> cli::openStore(const Invocation& invocation) {
    // The way the program opens its data: prepare (migrating older data once), then open the
    // accounts file or the keychain the bundle names.
    const AppEnvironment environment = environmentOf(invocation, runningBundle());
    try {
        environment.prepareDataDirectory();
        return environment.openAccountStore();
    } catch (const Error& error) {
        printLine(stderr, error.description());
        return nullptr;
    }
}

namespace {

// The tray copy of this bundle that runs on the invocation's data directory, with the identifier it claimed.
std::optional<std::pair<RunningCopy, QString>> trayCopy(const Invocation& invocation) {
    const AppBundle bundle = runningBundle();
    const QString identifier = bundle.text(QStringLiteral("CFBundleIdentifier"));
    // Running copies are looked up by identifier, so without one there is nothing to search for.
    if (identifier.isEmpty())
        return std::nullopt;
    const std::optional<RunningCopy> tray = RunningCopies().find(identifier);
    if (!tray)
        return std::nullopt;
    // A running copy on another directory doesn't count: with the tray on /a and --data-dir /b the
    // command goes ahead. A copy that reports no directory is taken to use this one, the cautious
    // choice.
    const QString dataDirectory = environmentOf(invocation, bundle).dataDirectory;
    if (!tray->dataDirectory.isEmpty() &&
        QFileInfo(tray->dataDirectory).absoluteFilePath() != QFileInfo(dataDirectory).absoluteFilePath())
        return std::nullopt;
    return std::pair{*tray, identifier};
}

} // namespace

bool cli::trayCopyOwnsData(const Invocation& invocation) {
    // The tray copy keeps the list in memory and writes it whole: a change made here behind its
    // back would be lost with its next save.
    const auto tray = trayCopy(invocation);
    if (!tray)
        return false;
    // The message is printed here, so callers only have to return 1.
    printLine(stderr, CommandLine::trayCopyRuns(tray->first.pid));
    return true;
}

// Unlike trayCopyOwnsData this prints nothing; an empty result tells the caller that no tray copy
// runs on this data.
std::optional<QString> cli::trayCopySocket(const Invocation& invocation) {
    const auto tray = trayCopy(invocation);
    if (!tray)
        return std::nullopt;
    return RunningCopies().socketPath(tray->second);
}

int runCommandLine(const QStringList& arguments) {
    const QStringList rest = arguments.mid(1);
    // The data check replaces any command: it is what the updater runs in a new copy.
    if (rest.contains(QLatin1String("--migrate-data")))
        return runMigrateData(rest);
    // Looked for at any position and before the command is, so "corvane list --help" prints the
    // usage without opening any data.
    if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
        print(stdout, CommandLine::usage());
        return 0;
    }
    if (rest.contains(QLatin1String("--version"))) {
        printLine(stdout, QStringLiteral("corvane ") + QCoreApplication::applicationVersion());
        return 0;
    }
    // The command must come first: "corvane --data-dir d list" ends here with the usage on stderr.
    if (rest.isEmpty() || rest[0].startsWith(QLatin1Char('-'))) {
        print(stderr, CommandLine::usage());
        return 2;
    }

    Invocation invocation;
    invocation.command = rest[0];
    const auto command = std::find_if(commands().cbegin(), commands().cend(),
                                      [&](const Command& c) { return invocation.command == QLatin1String(c.name); });
    if (command == commands().cend())
        return usageError(CommandLine::unknownCommand(invocation.command));

    // After "--" everything is a word, which is how a name starting with a dash is given: "corvane
    // code -- -work" asks for the account "-work".
    bool optionsEnded = false;
    for (qsizetype i = 1; i < rest.size(); ++i) {
        const QString& argument = rest[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            invocation.words.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Only the first "=" splits, so "--data-dir=/a=b" gives the value "/a=b".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString option = equals < 0 ? argument : argument.left(equals);
        // A flag takes no value: "--yes=1" fails this test, isn't in options either, and is
        // reported as unknown.
        if (command->flags.contains(option) && equals < 0) {
            invocation.flags.insert(option);
        } else if (command->options.contains(option)) {
            // Without "=" the next argument is the value whatever it starts with, and ++i keeps
            // the loop from reading it again as a word.
            if (equals >= 0)
                invocation.values.insert(option, argument.mid(equals + 1));
            else if (i + 1 < rest.size())
                invocation.values.insert(option, rest[++i]);
            else
                return usageError(CommandLine::missingValue(option));
        } else {
            return usageError(CommandLine::unknownOption(argument));
        }
    }
    // Checked after the loop because words may stand before, between or after options. "rename A"
    // has 1 word where 2 are needed and is refused; import has maxWords -1, which skips the upper
    // limit.
    if (invocation.words.size() < command->minWords ||
        (command->maxWords >= 0 && invocation.words.size() > command->maxWords))
        return usageError(CommandLine::wrongArguments(invocation.command));
    return command->run(invocation);
}

} // namespace corvane

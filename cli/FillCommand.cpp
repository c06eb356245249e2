#include "FillCommand.h"

#include "CommandLine.h"

#include "accounts/AccountStore.h"
#include "desktop/CodeTyper.h"
#include "desktop/ShowRequests.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace corvane {

namespace {

class FillText {
    Q_DECLARE_TR_FUNCTIONS(FillCommand)
public:
    static QString invalidNumber(const QString& word) {
        return tr("「%1」不是 1 到 10 之间的编号：第 1 条记录是 1，第 10 条是 10。").arg(word);
    }
    static QString noCode(int account) { return tr("没有第 %1 条记录，或者它没有有效的验证码。").arg(account); }
    static QString onlyCopied() { return tr("这个桌面不让 Corvane 替你输入：验证码已复制，按 Ctrl+V 粘贴。"); }
    static QString cannotType() { return tr("这个桌面不让 Corvane 替你输入，验证码没有填入。"); }
    static QString notTaken() { return tr("桌面没有接受输入的按键，验证码没有填入。"); }
    static QString busy() { return tr("上一个验证码还在等待填入，请稍后再试。"); }
};

// The account position of the word: 1 to 10 in plain digits.
std::optional<int> accountNumber(const QString& word) {
    static const QRegularExpression digits(QStringLiteral("^(10|[1-9])$"));
    if (!digits.match(word).hasMatch())
        return std::nullopt;
    return word.toInt();
}

int reported(FillOutcome outcome, int account) {
    switch (outcome) {
    case FillOutcome::typed:
        return 0;
    case FillOutcome::copied:
        cli::printLine(stderr, FillText::onlyCopied());
        break;
    case FillOutcome::noCode:
        cli::printLine(stderr, FillText::noCode(account));
        break;
    case FillOutcome::busy:
        cli::printLine(stderr, FillText::busy());
        break;
    }
    return 1;
}

// Without a tray copy: the code computed here and typed by this process.
int fillHere(const Invocation& invocation, int account) {
    // Connected before the accounts are read: reaching KWin may briefly lift the process's memory protection.
    const std::unique_ptr<CodeTyper> typer = desktopCodeTyper();
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;
    const QList<Account> accounts = store->accounts();
    if (account > accounts.size())
        return reported(FillOutcome::noCode, account);
    const AccountCode code = AccountStore::code(accounts.at(account - 1), now());
    if (!code.succeeded())
        return reported(FillOutcome::noCode, account);
    if (!typer) {
        cli::printLine(stderr, FillText::cannotType());
        return 1;
    }
    if (!typer->type(std::get<QString>(code.result))) {
        cli::printLine(stderr, FillText::notTaken());
        return 1;
    }
    return 0;
}

} // namespace

int fillCommand(const Invocation& invocation) {
    const std::optional<int> account = accountNumber(invocation.words[0]);
    if (!account) {
        cli::printLine(stderr, FillText::invalidNumber(invocation.words[0]));
        return 1;
    }
    // The tray copy fills as its hot key does: it knows the keys held and may paste where this process cannot type.
    if (const std::optional<QString> socket = cli::trayCopySocket(invocation)) {
        if (const std::optional<FillOutcome> outcome = ShowRequests::askToFill(*socket, *account))
            return reported(*outcome, *account);
    }
    return fillHere(invocation, *account);
}

} // namespace corvane

// Status menu speed with 1,000 accounts: rebuilding the account lines (which also refreshes them)
// and the once-a-second refresh of their codes, with the menu closed and open. Goal: under 5 ms per refresh.
#include "AccountLines.h"
#include "DesktopServices.h"
#include "StatusMenuController.h"
#include "accounts/AccountStore.h"
#include "desktop/Pasteboard.h" // the controller owns one
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

// Nothing in these runs asks the desktop for anything; every answer is a cancel.
class SilentDesktop : public DesktopServices {
public:
    void activate() override {}
    AlertAnswer runAlert(const Alert& alert) override {
        return AlertAnswer{firstButton + int(alert.buttons.isEmpty() ? 0 : alert.buttons.size() - 1), {}, false};
    }
    QStringList runOpenPanel(const OpenPanel&) override { return {}; }
    std::optional<QString> runSavePanel(const SavePanel&) override { return std::nullopt; }
    void openURL(const QUrl&) override {}
    void revealInFileManager(const QString&) override {}
    void terminate() override {}
};

QList<Account> manyAccounts(int count) {
    QList<Account> accounts;
    accounts.reserve(count);
    for (int i = 0; i < count; ++i) {
        accounts.append(Account{QUuid::createUuid(), QStringLiteral("Account %1").arg(i),
                                QStringLiteral("otpauth://totp/Example:user%1@example.com?secret=JBSWY3DPEHPK3PXP%2"
                                               "&issuer=Example&algorithm=SHA1&digits=6&period=30")
                                    .arg(i)
                                    .arg(QStringLiteral("GEZDGNBV").left(i % 8))});
    }
    return accounts;
}

// A controller over a fresh data directory holding `count` accounts, with the hot-key labels on.
struct Fixture {
    explicit Fixture(int count) {
        store->replaceAll(manyAccounts(count));
        controller = std::make_unique<StatusMenuController>(desktop, *store, settings, directory.path(), 1);
    }

    QTemporaryDir directory;
    std::unique_ptr<AccountStore> store = AccountsFile::openStore(directory.path());
    SettingsStore settings{directory.path(), AppEnvironmentDefaults{17304, true}};
    SilentDesktop desktop;
    std::unique_ptr<StatusMenuController> controller;
};

// The old lines are deleted later, by the event loop; that deletion is part of each rebuild's cost.
void deleteOldLines() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void rebuildMenuOfOneThousandAccounts(benchmark::State& state) {
    Fixture fixture(1000);
    for (auto _ : state) {
        fixture.controller->accountLines().rebuild();
        deleteOldLines();
    }
    if (fixture.controller->accountLines().items().size() != 1000)
        state.SkipWithError("the menu does not have 1,000 account lines");
}
BENCHMARK(rebuildMenuOfOneThousandAccounts)->Unit(benchmark::kMillisecond);

void refreshCodesOfOneThousandAccounts(benchmark::State& state) {
    Fixture fixture(1000);
    Instant at = 1'700'000'000;
    for (auto _ : state) {
        fixture.controller->accountLines().refresh(at);
        at += 1;
    }
}
BENCHMARK(refreshCodesOfOneThousandAccounts)->Unit(benchmark::kMillisecond);

// As users see it: the refresh while the menu is open, with the menu laying out and painting the
// changed lines once control is back in the event loop. The controller's own once-a-second timer is
// stopped so that each iteration is exactly one refresh. Also with 100 accounts, to show how the cost grows.
void refreshCodesWhileOpen(benchmark::State& state) {
    Fixture fixture(int(state.range(0)));
    QMenu* menu = fixture.controller->menu();
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    if (!menu->isVisible()) {
        state.SkipWithError("the menu did not open");
        return;
    }
    for (QTimer* timer : fixture.controller->findChildren<QTimer*>())
        timer->stop();
    Instant at = 1'700'000'000;
    for (auto _ : state) {
        fixture.controller->accountLines().refresh(at);
        QCoreApplication::processEvents();
        at += 1;
    }
    menu->hide();
}
BENCHMARK(refreshCodesWhileOpen)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Widgets without a display; the offscreen platform still lays out and paints.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The menu as panels read it over com.canonical.dbusmenu, called directly: what each action becomes, and which
// changes are announced how (a refresh of the codes every second must not make panels read the whole menu again).
#include "DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

// Searches direct children only and returns the first match, or null. The label is compared in its
// exported form, with underscores already converted. The pointer refers into the item's own list,
// so it is valid only while that item lives unchanged.
const DBusMenuLayoutItem* childLabelled(const DBusMenuLayoutItem& item, const QString& label) {
    for (const DBusMenuLayoutItem& child : item.children) {
        if (child.properties.value(QStringLiteral("label")).toString() == label)
            return &child;
    }
    return nullptr;
}

} // namespace

// Each test fills a menu, builds the exporter on it and takes item ids from a GetLayout() read,
// with 0 standing for the menu itself. Signal spies take the place of a panel, so no bus is
// needed. Changes to actions are announced later through the event loop, which is why those checks
// wait.
class DBusMenuExporterTest : public QObject {
    Q_OBJECT

private slots:
    void labelsUseUnderscoreMnemonics_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("a plain text stays") << "Alice: 123456"
                                            << "Alice: 123456";
        // Qt marks the shortcut letter with an ampersand, dbusmenu with an underscore.
        QTest::newRow("an ampersand mnemonic becomes an underscore") << "&Quit"
                                                                     << "_Quit";
        QTest::newRow("a doubled ampersand is one literal ampersand") << "Tom && Jerry"
                                                                      << "Tom & Jerry";
        // A single underscore would be taken for a shortcut mark, so "user_name" would lose it and
        // underline the n.
        QTest::newRow("a literal underscore is doubled") << "user_name"
                                                         << "user__name";
        // No character follows that it could mark, so it is kept as text.
        QTest::newRow("a last lone ampersand stays") << "A&"
                                                     << "A&";
    }
    void labelsUseUnderscoreMnemonics() {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(DBusMenuExporter::label(text), label);
    }

    void theLayoutCarriesEveryKindOfItem() {
        QMenu menu;
        // The order of these additions fixes the indexes used below: 0 the code, 1 the disabled
        // line, 2 the separator, 3 the hidden line, 4 the check item and 5 the submenu.
        QAction* code = menu.addAction(QStringLiteral("Alice: 123456"));
        menu.addAction(QStringLiteral("30 秒后过期"))->setEnabled(false);
        menu.addSeparator();
        QAction* hidden = menu.addAction(QStringLiteral("notice"));
        hidden->setVisible(false);
        QAction* check = menu.addAction(QStringLiteral("开机自动启动"));
        check->setCheckable(true);
        check->setChecked(true);
        QMenu* languages = menu.addMenu(QStringLiteral("语言"));
        // Membership of an exclusive group, the default for QActionGroup, is what makes the
        // choices radio items; the checkable action outside a group is exported as a checkmark.
        auto* group = new QActionGroup(languages);
        for (const char* name : {"中文", "English"}) {
            QAction* choice = languages->addAction(QString::fromUtf8(name));
            choice->setCheckable(true);
            group->addAction(choice);
        }
        DBusMenuExporter exporter(menu);

        DBusMenuLayoutItem root;
        // Parent 0 with depth -1 reads the whole tree, and the empty name list asks for all
        // properties.
        exporter.GetLayout(0, -1, {}, root);
        QCOMPARE(root.id, 0);
        // The hidden action counts too: it stays in the layout and is marked as not visible, so
        // showing it later needs only a property change.
        QCOMPARE(root.children.size(), 6);
        QCOMPARE(root.children.at(0).properties.value(QStringLiteral("enabled")), QVariant(true));
        QCOMPARE(root.children.at(1).properties.value(QStringLiteral("enabled")), QVariant(false));
        QCOMPARE(root.children.at(2).properties.value(QStringLiteral("type")), QVariant(QStringLiteral("separator")));
        QCOMPARE(root.children.at(3).properties.value(QStringLiteral("visible")), QVariant(false));
        QCOMPARE(root.children.at(4).properties.value(QStringLiteral("toggle-type")),
                 QVariant(QStringLiteral("checkmark")));
        QCOMPARE(root.children.at(4).properties.value(QStringLiteral("toggle-state")), QVariant(1));
        const DBusMenuLayoutItem* submenu = childLabelled(root, QStringLiteral("语言"));
        QVERIFY(submenu);
        QCOMPARE(submenu->properties.value(QStringLiteral("children-display")), QVariant(QStringLiteral("submenu")));
        QCOMPARE(submenu->children.size(), 2);
        QCOMPARE(submenu->children.at(0).properties.value(QStringLiteral("toggle-type")),
                 QVariant(QStringLiteral("radio")));

        // Ids are stable: a depth-limited read of the submenu names the same items, and asking for one property
        // gives only that one.
        DBusMenuLayoutItem languagesOnly;
        // Depth 1 stops at the direct children, here the two languages.
        exporter.GetLayout(submenu->id, 1, {QStringLiteral("label")}, languagesOnly);
        QCOMPARE(languagesOnly.children.size(), 2);
        QCOMPARE(languagesOnly.children.at(1).id, submenu->children.at(1).id);
        QCOMPARE(languagesOnly.children.at(1).properties,
                 (QVariantMap{{QStringLiteral("label"), QStringLiteral("English")}}));

        // A click triggers the action; a click on a disabled line or an unknown id does nothing.
        QSignalSpy triggered(code, &QAction::triggered);
        // The click is handled within the call, so the spy can be checked at once.
        exporter.Event(root.children.at(0).id, QStringLiteral("clicked"), QDBusVariant(QString()), 0);
        QCOMPARE(triggered.size(), 1);
        // The result lists only ids that do not exist. The disabled line is a known item, so its
        // click is ignored without being reported, and 9999 alone comes back.
        QCOMPARE(exporter.EventGroup({{root.children.at(1).id, QStringLiteral("clicked"), {}, 0},
                                      {9999, QStringLiteral("clicked"), {}, 0}}),
                 QList<int>{9999});
    }

    void aChangedTextIsAnnouncedAloneAndANewLineAsANewLayout() {
        QMenu menu;
        QAction* seconds = menu.addAction(QStringLiteral("30 秒后过期"));
        QAction* alice = menu.addAction(QStringLiteral("Alice: 123456"));
        menu.addAction(QStringLiteral("退出"));
        DBusMenuExporter exporter(menu);
        DBusMenuLayoutItem root;
        // The returned revision is the base for the comparisons after the line is removed.
        const uint revision = exporter.GetLayout(0, -1, {}, root);
        QSignalSpy properties(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated);
        QSignalSpy layouts(&exporter, &DBusMenuExporter::LayoutUpdated);

        // Three calls in one turn of the event loop must end in one signal with two entries; the
        // repeated text for Alice adds none.
        seconds->setText(QStringLiteral("29 秒后过期"));
        alice->setText(QStringLiteral("Alice: 654321"));
        alice->setText(QStringLiteral("Alice: 654321"));
        QTRY_COMPARE(properties.size(), 1);
        const auto updated = properties.first().at(0).value<DBusMenuItemList>();
        QCOMPARE(updated.size(), 2);
        for (const DBusMenuItem& item : updated)
            QCOMPARE(item.properties.keys(), QStringList{QStringLiteral("label")});
        // The order of the two entries is left open, so the ids are compared by their sum: ids 1
        // and 2 would give 3 either way round.
        QCOMPARE(updated.at(0).id + updated.at(1).id, root.children.at(0).id + root.children.at(1).id);
        // The second argument lists properties that were removed, and a new text removes none.
        QVERIFY(properties.first().at(1).value<DBusMenuItemKeysList>().isEmpty());
        QCOMPARE(layouts.size(), 0);

        // Setting the same text again announces nothing.
        seconds->setText(QStringLiteral("29 秒后过期"));
        // Runs the event loop for a moment, so that a delayed announcement would have time to show
        // up.
        QTest::qWait(20);
        QCOMPARE(properties.size(), 1);

        // A removed line changes the layout; the panel learns it from a new revision.
        delete alice;
        // Deleting an action also takes it out of its menu, which is how the exporter gets to see
        // the change.
        QTRY_COMPARE(layouts.size(), 1);
        QCOMPARE(layouts.first().at(0).toUInt(), revision + 1);
        // The parent is 0, so the panel is told to read again from the root.
        QCOMPARE(layouts.first().at(1).toInt(), 0);
        QCOMPARE(properties.size(), 1);
        DBusMenuLayoutItem after;
        // Reading does not raise the revision: the panel gets the number that the signal
        // announced, now with two of the three lines.
        QCOMPARE(exporter.GetLayout(0, -1, {}, after), revision + 1);
        QCOMPARE(after.children.size(), 2);
    }

    void openingTheMenuRunsItsRefreshAndSaysWhetherTheLayoutChanged() {
        QMenu menu;
        menu.addAction(QStringLiteral("Alice: 123456"));
        DBusMenuExporter exporter(menu);
        DBusMenuLayoutItem root;
        // This first read sets the layout against which later changes count.
        exporter.GetLayout(0, -1, {}, root);
        QSignalSpy shown(&menu, &QMenu::aboutToShow);
        QSignalSpy hidden(&menu, &QMenu::aboutToHide);

        // Nothing was added on opening, so the panel may keep what it has. The menu still emits
        // aboutToShow, although no QMenu is opened on screen.
        QCOMPARE(exporter.AboutToShow(0), false);
        QCOMPARE(shown.size(), 1);
        // A menu that adds a line when it opens asks the panel to read it again.
        connect(&menu, &QMenu::aboutToShow, &menu, [&menu] { menu.addAction(QStringLiteral("Bob: 111111")); });
        QSignalSpy layouts(&exporter, &DBusMenuExporter::LayoutUpdated);
        // The slot runs inside this call, so the new line is already there when the answer is
        // decided.
        QCOMPARE(exporter.AboutToShow(0), true);
        // Compared without waiting: the signal must be out before AboutToShow() returns.
        QCOMPARE(layouts.size(), 1);

        // A panel reports closing as an event on the root, which has to reach the menu as
        // aboutToHide.
        exporter.Event(0, QStringLiteral("closed"), QDBusVariant(QString()), 0);
        QCOMPARE(hidden.size(), 1);
        QList<int> idErrors;
        // The slot adds another line on this opening, so 0 is listed as needing a new read, while
        // the unknown 4242 goes to the error list and does not stop the rest.
        QCOMPARE(exporter.AboutToShowGroup({0, 4242}, idErrors), QList<int>{0});
        QCOMPARE(idErrors, QList<int>{4242});
    }
};

// QMenu is a widget, so the tests need the QApplication that this macro creates.
QTEST_MAIN(DBusMenuExporterTest)
#include "DBusMenuExporterTest.moc"

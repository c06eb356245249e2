/*
 * Shows a real message box and checks that markup in account names is displayed as typed, not
 * rendered.
 */
#include "QtDesktopServices.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace corvane;

class QtDesktopServicesTest : public QObject {
    Q_OBJECT
private slots:
    void alertsShowNamesAsPlainText() {
        QtDesktopServices desktop;
        Alert alert;
        alert.message = QStringLiteral("删除「<b>AT&T</b>」？");
        alert.informative = QStringLiteral("名称「<i>x</i>」已存在");
        QList<Qt::TextFormat> formats;
        // runAlert() blocks until the box closes, so the inspection is queued first and runs
        // inside the box's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            // QMessageBox gives its two text labels these object names.
            for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
                const auto* label = box->findChild<QLabel*>(QLatin1String(name));
                QVERIFY2(label, name);
                formats.append(label->textFormat());
            }
            // Closing the box lets runAlert() return.
            box->done(0);
        });
        desktop.runAlert(alert);
        QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
    }
};

QTEST_MAIN(QtDesktopServicesTest)
#include "QtDesktopServicesTest.moc"

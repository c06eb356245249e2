#include "CommandRuns.h"
#include "UpdateBundles.h"

#include "update/CodeSignature.h"
#include "update/UpdatePackageCheck.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace UpdateBundles;

namespace {

using corvane::testing::Run;

Run signTool(const QStringList& arguments) {
    Run run = corvane::testing::runChild(QStringLiteral(CORVANE_SIGN), arguments,
                                         QProcessEnvironment::systemEnvironment(), {}, {}, 30000);
    run.out = run.out.trimmed();
    run.err = run.err.trimmed();
    return run;
}

} // namespace

class SignToolTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString path(const QString& name) const { return m_directory.filePath(name); }

private slots:
    void keysSignAndVerifyBundles() {
        const QString key = path("release.pem");
        const Run keygen = signTool({"keygen", key});
        QCOMPARE(keygen.status, 0);
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(key).constData(), &status) == 0);
        QCOMPARE(int(status.st_mode & 0777), 0600);
        QFile pem(key);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        QVERIFY(pem.readAll().startsWith("-----BEGIN PRIVATE KEY-----\n"));

        const QString bundle = path("Corvane-1.4.0/Corvane.app");
        makeBundle(bundle, QStringLiteral("1.4.0"));
        const Run sign = signTool({"sign", "--key", key, bundle});
        QCOMPARE(sign.status, 0);
        QCOMPARE(sign.out, keygen.out);

        const Run verify = signTool({"verify", bundle});
        QCOMPARE(verify.status, 0);
        QCOMPARE(verify.out, keygen.out);
        // What the tool signs, the program accepts.
        CodeSignature::verify(bundle, UpdatePackageCheck::requirement("org.corvane.Corvane", keygen.out));

        writeFile(bundle + "/Contents/Resources/notes.txt", "changed\n");
        const Run tampered = signTool({"verify", bundle});
        QCOMPARE(tampered.status, 1);
        QCOMPARE(tampered.out, QString());
        QVERIFY2(tampered.err.contains("Contents/Resources/notes.txt"), qPrintable(tampered.err));
    }

    void anExistingKeyFileIsNeverReplaced() {
        const QString key = path("existing.pem");
        writeFile(key, "keep me");
        QCOMPARE(signTool({"keygen", key}).status, 1);
        QFile file(key);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("an unsigned bundle") << QStringList{"verify", "BUNDLE"} << 1;
        QTest::newRow("a key that is no key") << QStringList{"sign", "--key", "NOKEY", "BUNDLE"} << 1;
        QTest::newRow("a missing key file") << QStringList{"sign", "--key", "missing.pem", "BUNDLE"} << 1;
        QTest::newRow("no command") << QStringList{} << 2;
        QTest::newRow("sign without --key") << QStringList{"sign", "BUNDLE"} << 2;
    }

    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const QString bundle = path("unsigned/Corvane.app");
        if (!QFile::exists(bundle))
            makeBundle(bundle, QStringLiteral("1.4.0"));
        writeFile(path("nokey.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0600);
        arguments.replaceInStrings("BUNDLE", bundle).replaceInStrings("NOKEY", path("nokey.pem"));
        const Run run = signTool(arguments);
        QCOMPARE(run.status, status);
        QVERIFY(!run.err.isEmpty());
        QVERIFY(!QFile::exists(bundle + "/Contents/_CodeSignature"));
    }
};

QTEST_GUILESS_MAIN(SignToolTest)
#include "SignToolTest.moc"

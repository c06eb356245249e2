#include "UpdateBundles.h"

#include "update/BundleManifest.h"
#include "update/CodeSignature.h"
#include "update/UpdateError.h"
#include "update/UpdatePackageCheck.h"

#include "Thrown.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace UpdateBundles;

using Change = std::function<void(const QString& bundle)>;
Q_DECLARE_METATYPE(Change)

namespace {

using corvane::testing::thrown;

const QString identifier = QStringLiteral("org.corvane.Corvane");

QString signatureFailure(const QString& bundle, const QString& requirement) {
    const auto error = thrown<UpdateError>([&] { CodeSignature::verify(bundle, requirement); });
    if (!error)
        return {};
    if (error->kind() != UpdateError::Kind::signature)
        return QStringLiteral("not a signature error: ") + error->description();
    return error->message();
}

} // namespace

class CodeSignatureTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QByteArray m_key = newKey();
    QString m_team;
    int m_bundles = 0;

    QString newBundle() {
        const QString bundle = m_directory.filePath(QStringLiteral("b%1/Corvane.app").arg(++m_bundles));
        makeBundle(bundle, QStringLiteral("1.4.0"));
        return bundle;
    }
    QString requirement() const { return UpdatePackageCheck::requirement(identifier, m_team); }

private slots:
    void initTestCase() { m_team = CodeSignature::teamIdentifierOf(*Ed25519::publicKeyOf(m_key)); }

    void aSignedBundleVerifiesAndNamesItsTeam() {
        const QString bundle = newBundle();
        QCOMPARE(BundleSigner::sign(bundle, m_key), m_team);
        QCOMPARE(m_team.size(), 64);
        QCOMPARE(CodeSignature::teamIdentifier(bundle), m_team);
        QCOMPARE(signatureFailure(bundle, requirement()), QString());
        // Signing again replaces the signature and still verifies.
        BundleSigner::sign(bundle, m_key);
        QCOMPARE(signatureFailure(bundle, requirement()), QString());
    }

    void theManifestHasTheAgreedForm() {
        const QString bundle = newBundle();
        BundleSigner::sign(bundle, m_key);
        QFile file(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        const QJsonObject top = QJsonDocument::fromJson(json).object();
        QCOMPARE(top.value("identifier").toString(), identifier);
        const QByteArray publicKey = QByteArray::fromHex(top.value("publicKey").toString().toLatin1());
        QCOMPARE(top.value("publicKey").toString(), top.value("publicKey").toString().toLower());
        QCOMPARE(publicKey, *Ed25519::publicKeyOf(m_key));
        const QJsonArray files = top.value("files").toArray();
        QStringList paths;
        for (const QJsonValue& value : files)
            paths.append(value.toObject().value("path").toString());
        QCOMPARE(paths, QStringList({"Contents/Info.plist", "Contents/MacOS/corvane", "Contents/Resources/current.txt",
                                     "Contents/Resources/notes.txt"}));
        const QJsonObject executable = files.at(1).toObject();
        QCOMPARE(executable.value("mode").toInt(), 0755);
        QFile program(bundle + QStringLiteral("/Contents/MacOS/corvane"));
        QVERIFY(program.open(QIODevice::ReadOnly));
        QCOMPARE(executable.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(program.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(files.at(2).toObject(),
                 QJsonObject({{"path", "Contents/Resources/current.txt"}, {"symlink", "notes.txt"}}));

        QFile signature(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.sig"));
        QVERIFY(signature.open(QIODevice::ReadOnly));
        QVERIFY(Ed25519::verify(publicKey, json, signature.readAll()));
    }

    void everyChangeAfterSigningIsNamed_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("failure");
        const auto write = [](const char* path, const QByteArray& bytes, int mode = 0644) {
            return [=](const QString& bundle) { writeFile(bundle + u'/' + QLatin1String(path), bytes, mode); };
        };
        QTest::newRow("one byte changed") << Change(write("Contents/Resources/notes.txt", "version 1.4.1\n"))
                                          << "文件内容被改动：Contents/Resources/notes.txt";
        QTest::newRow("an extra file") << Change(write("Contents/MacOS/helper", "#!/bin/sh\n", 0755))
                                       << "多出了文件：Contents/MacOS/helper";
        QTest::newRow("a changed mode") << Change([](const QString& bundle) {
            QVERIFY(::chmod(QFile::encodeName(bundle + "/Contents/Resources/notes.txt"), 0666) == 0);
        }) << "文件权限被改动：Contents/Resources/notes.txt";
        QTest::newRow("a file removed") << Change([](const QString& bundle) {
            QVERIFY(QFile::remove(bundle + "/Contents/Resources/notes.txt"));
        }) << "缺少文件：Contents/Resources/notes.txt";
        QTest::newRow("a link pointed elsewhere") << Change([](const QString& bundle) {
            QFile::remove(bundle + "/Contents/Resources/current.txt");
            QVERIFY(QFile::link("../Info.plist", bundle + "/Contents/Resources/current.txt"));
        }) << "链接目标被改动：Contents/Resources/current.txt";
        QTest::newRow("a link replaced by a file") << Change([](const QString& bundle) {
            QFile::remove(bundle + "/Contents/Resources/current.txt");
            writeFile(bundle + "/Contents/Resources/current.txt", "version 1.4.0\n");
        }) << "文件类型被改动：Contents/Resources/current.txt";
        QTest::newRow("a named pipe") << Change([](const QString& bundle) {
            QVERIFY(::mkfifo(QFile::encodeName(bundle + "/Contents/pipe"), 0644) == 0);
        }) << "不支持的文件类型：Contents/pipe";
        QTest::newRow("a link to outside added") << Change([](const QString& bundle) {
            QVERIFY(QFile::link("/etc/passwd", bundle + "/Contents/Resources/passwd"));
        }) << "多出了文件：Contents/Resources/passwd";
        QTest::newRow("an extra file beside the signature")
            << Change(write("Contents/_CodeSignature/CodeResources", "<plist/>\n"))
            << "多出了文件：Contents/_CodeSignature/CodeResources";
        QTest::newRow("an empty folder") << Change([](const QString& bundle) {
            QVERIFY(QDir().mkpath(bundle + "/Contents/PlugIns/empty"));
        }) << "多出了文件夹：Contents/PlugIns/empty";
        QTest::newRow("the manifest edited") << Change([](const QString& bundle) {
            QFile file(bundle + "/Contents/_CodeSignature/manifest.json");
            QVERIFY(file.open(QIODevice::Append));
            file.write(" ");
        }) << "签名无效。";
        QTest::newRow("the signature removed") << Change([](const QString& bundle) {
            QVERIFY(QFile::remove(bundle + "/Contents/_CodeSignature/manifest.sig"));
        }) << "安装包没有签名。";
        QTest::newRow("never signed") << Change([](const QString& bundle) {
            QVERIFY(QDir(bundle + "/Contents/_CodeSignature").removeRecursively());
        }) << "安装包没有签名。";
        const QByteArray otherKey = newKey();
        QTest::newRow("signed with another key")
            << Change([=](const QString& bundle) { BundleSigner::sign(bundle, otherKey); })
            << "签名来自另一个开发者（" + CodeSignature::teamIdentifierOf(*Ed25519::publicKeyOf(otherKey)) + "）。";
        QTest::newRow("signed as another program") << Change([this](const QString& bundle) {
            writeFile(bundle + "/Contents/Info.plist",
                      infoPlist("1.4.0", QStringLiteral("corvane"), QStringLiteral("org.example.Other")));
            BundleSigner::sign(bundle, m_key);
        }) << "签名属于另一个程序（org.example.Other）。";
    }

    void everyChangeAfterSigningIsNamed() {
        QFETCH(Change, change);
        QFETCH(QString, failure);
        const QString bundle = newBundle();
        BundleSigner::sign(bundle, m_key);
        change(bundle);
        QCOMPARE(signatureFailure(bundle, requirement()), failure);
        // A bundle signed by someone else is still signed: it has that signer's team.
        const bool signedBySomeoneElse =
            failure.startsWith(QStringLiteral("签名来自")) || failure.startsWith(QStringLiteral("签名属于"));
        QCOMPARE(CodeSignature::teamIdentifier(bundle).has_value(), signedBySomeoneElse);
    }

    void theFirstDifferenceInPathOrderIsNamed() {
        const QString bundle = newBundle();
        BundleSigner::sign(bundle, m_key);
        writeFile(bundle + QStringLiteral("/Contents/Resources/notes.txt"), "changed");
        writeFile(bundle + QStringLiteral("/Contents/MacOS/added"), "added");
        QCOMPARE(signatureFailure(bundle, requirement()), QStringLiteral("多出了文件：Contents/MacOS/added"));
    }

    void signingTakesWritePermissionFromOthers() {
        // A build made under umask 002 would otherwise give a release that no update accepts.
        const QString bundle = newBundle();
        QVERIFY(::chmod(QFile::encodeName(bundle + "/Contents/Resources/notes.txt"), 0664) == 0);
        QVERIFY(::chmod(QFile::encodeName(bundle + "/Contents/MacOS"), 0777) == 0);
        BundleSigner::sign(bundle, m_key);
        QCOMPARE(QFileInfo(bundle + "/Contents/Resources/notes.txt").permissions() & 0x0077,
                 QFile::ReadGroup | QFile::ReadOther);
        QCOMPARE(QFileInfo(bundle + "/Contents/MacOS").permissions() & 0x0077,
                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QCOMPARE(signatureFailure(bundle, requirement()), QString());
    }

    void anEmptyFolderCannotBeSigned() {
        // The list names files only: the signature could not vouch for the folder.
        const QString bundle = newBundle();
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/PlugIns")));
        const auto error = thrown<UpdateError>([&] { BundleSigner::sign(bundle, m_key); });
        QVERIFY2(error, "signed an empty folder");
        QCOMPARE(error->message(), QStringLiteral("空文件夹无法签名：Contents/PlugIns"));
    }

    void aListedLinkLeavingTheBundleIsRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("an absolute target") << "/etc/passwd";
        QTest::newRow("a target climbing out") << "../../../outside";
        QTest::newRow("through another link") << "../Up/../outside";
    }

    void aListedLinkLeavingTheBundleIsRefused() {
        QFETCH(QString, target);
        const QString bundle = newBundle();
        // Contents/Up -> .. is inside; through it the link climbs out.
        QVERIFY(QFile::link(QStringLiteral(".."), bundle + QStringLiteral("/Contents/Up")));
        QVERIFY(QFile::link(target, bundle + QStringLiteral("/Contents/Resources/out")));
        const auto error = thrown<UpdateError>([&] { BundleSigner::sign(bundle, m_key); });
        QVERIFY2(error, "signed a link that leaves the bundle");
        QCOMPARE(error->message(), QStringLiteral("链接指向安装包以外：Contents/Resources/out"));
        // A manifest that lists it anyway, made by another tool.
        QFile::remove(bundle + QStringLiteral("/Contents/Resources/out"));
        BundleManifest manifest{identifier, *Ed25519::publicKeyOf(m_key), BundleManifest::scan(bundle)};
        QVERIFY(QFile::link(target, bundle + QStringLiteral("/Contents/Resources/out")));
        manifest.files.push_back({"Contents/Resources/out", true, {}, 0, target.toUtf8()});
        std::sort(manifest.files.begin(), manifest.files.end(),
                  [](const BundleManifest::Item& a, const BundleManifest::Item& b) { return a.path < b.path; });
        const QByteArray json = manifest.toJson();
        QDir().mkpath(bundle + QStringLiteral("/Contents/_CodeSignature"));
        writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.json"), json);
        writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.sig"), *Ed25519::sign(m_key, json));
        QCOMPARE(signatureFailure(bundle, requirement()), QStringLiteral("链接指向安装包以外：Contents/Resources/out"));
    }

    void aMalformedManifestIsRefusedEvenWhenSigned_data() {
        QTest::addColumn<QByteArray>("json");
        const QByteArray key = Ed25519::publicKeyOf(m_key)->toHex();
        const QByteArray head = "{\"identifier\":\"org.corvane.Corvane\",\"publicKey\":\"" + key + "\",\"files\":[";
        const QByteArray file = "\"sha256\":\"" + QByteArray(64, 'a') + "\",\"mode\":420}";
        QTest::newRow("paths out of order") << head + "{\"path\":\"b\"," + file + ",{\"path\":\"a\"," + file + "]}";
        QTest::newRow("a path with ..") << head + "{\"path\":\"Contents/../x\"," + file + "]}";
        QTest::newRow("an absolute path") << head + "{\"path\":\"/etc/passwd\"," + file + "]}";
        QTest::newRow("a path in the signature folder")
            << head + "{\"path\":\"Contents/_CodeSignature/x\"," + file + "]}";
        QTest::newRow("a digest in upper case")
            << head + "{\"path\":\"a\",\"sha256\":\"" + QByteArray(64, 'A') + "\",\"mode\":420}]}";
        QTest::newRow("a file and a link at once") << head + "{\"path\":\"a\",\"symlink\":\"b\"," + file + "]}";
        QTest::newRow("a mode beyond the permission bits")
            << head + "{\"path\":\"a\",\"sha256\":\"" + QByteArray(64, 'a') + "\",\"mode\":2048}]}";
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void aMalformedManifestIsRefusedEvenWhenSigned() {
        QFETCH(QByteArray, json);
        const QString bundle = newBundle();
        writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.json"), json);
        writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.sig"), *Ed25519::sign(m_key, json));
        QCOMPARE(signatureFailure(bundle, requirement()), QStringLiteral("无法识别签名清单。"));
    }

    void anUnreadableRequirementIsRefused() {
        const QString bundle = newBundle();
        BundleSigner::sign(bundle, m_key);
        QCOMPARE(signatureFailure(bundle, QStringLiteral("identifier org.corvane.Corvane")),
                 QStringLiteral("无法识别签名要求。"));
        QVERIFY(thrown<UpdateError>([&] { CodeSignature::compile(QStringLiteral("identifier \"a\" and team \"b")); }));
        CodeSignature::compile(UpdatePackageCheck::requirement(QStringLiteral("a\"b"), QStringLiteral("c\\d")));
    }

    void aKeyThatIsNotEd25519CannotSign() {
        const QString bundle = newBundle();
        QVERIFY(thrown<UpdateError>([&] { BundleSigner::sign(bundle, "-----BEGIN PRIVATE KEY-----\nAAAA\n"); }));
        QVERIFY(!QFile::exists(bundle + QStringLiteral("/Contents/_CodeSignature")));
    }

    void theRunningTestIsNoSignedBundle() { QCOMPARE(CodeSignature::teamIdentifierOfRunningApp(), std::nullopt); }
};

QTEST_GUILESS_MAIN(CodeSignatureTest)
#include "CodeSignatureTest.moc"

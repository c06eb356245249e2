#include "update/AppVersion.h"

#include <QTest>

using namespace corvane;

class AppVersionTest : public QObject {
    Q_OBJECT

private slots:
    void parsingAcceptsDottedNumbersWithAnOptionalTag_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description"); // empty: not a version

        QTest::newRow("three numbers are the version itself") << "1.2.3"
                                                              << "1.2.3";
        QTest::newRow("a leading v is dropped and missing numbers are zeros") << "v1.2"
                                                                              << "1.2.0";
        QTest::newRow("a single number is a major version") << "7"
                                                            << "7.0.0";
        QTest::newRow("blanks, a capital V and a dotted tag") << " \tV2.0.1-beta.2\n"
                                                              << "2.0.1-beta.2";
        QTest::newRow("the tag starts at the first dash and keeps further dashes") << "1.2-rc-1"
                                                                                   << "1.2.0-rc-1";
        QTest::newRow("a plus sign before a number is allowed") << "+1.+2.3"
                                                                << "1.2.3";
        QTest::newRow("leading zeros are read as the number") << "01.002.0"
                                                              << "1.2.0";
        QTest::newRow("the largest 64-bit component is accepted") << "9223372036854775807"
                                                                  << "9223372036854775807.0.0";
        QTest::newRow("a component beyond 64 bits is not a version") << "9223372036854775808" << QString();
        QTest::newRow("four numbers are not a version") << "1.2.3.4" << QString();
        QTest::newRow("an empty component is not a version") << "1..2" << QString();
        QTest::newRow("a trailing dot is not a version") << "1.2." << QString();
        QTest::newRow("the empty text is not a version") << "" << QString();
        QTest::newRow("blanks alone are not a version") << "   " << QString();
        QTest::newRow("a lone v is not a version") << "v" << QString();
        QTest::newRow("an empty tag is not a version") << "1.2.3-" << QString();
        QTest::newRow("a tag without numbers is not a version") << "-beta" << QString();
        QTest::newRow("a letter before the v is not a version") << "x1.0" << QString();
        QTest::newRow("two v are not a version") << "vv1.0" << QString();
        QTest::newRow("a minus sign in a component is not a version") << "1.-2" << QString();
        QTest::newRow("a plus sign alone is not a component") << "1.+" << QString();
        QTest::newRow("a blank inside the core is not a version") << "1. 2" << QString();
        QTest::newRow("non-ASCII digits are not a version") << QString::fromUtf8("١.٢.٣") << QString();
    }

    void parsingAcceptsDottedNumbersWithAnOptionalTag() {
        QFETCH(QString, text);
        QFETCH(QString, description);
        const std::optional<AppVersion> version = AppVersion::parse(text);
        if (description.isEmpty()) {
            QVERIFY2(!version, version ? qPrintable(version->description()) : "");
        } else {
            QVERIFY(version);
            QCOMPARE(version->description(), description);
        }
    }

    void aParsedVersionHoldsItsParts() {
        const std::optional<AppVersion> version = AppVersion::parse(u"v1.10-beta.2");
        QVERIFY(version);
        QCOMPARE(version->numbers, (std::array<int64_t, 3>{1, 10, 0}));
        QCOMPARE(version->prerelease, std::optional<QString>(QStringLiteral("beta.2")));
        QCOMPARE(AppVersion::parse(u"1.2")->prerelease, std::optional<QString>());
    }

    void versionsAreOrderedNumerically_data() {
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("higher");
        QTest::newRow("components compare as numbers, not as text") << "1.9.9"
                                                                    << "1.10.0";
        QTest::newRow("the major number decides first") << "1.99.99"
                                                        << "2.0.0";
        QTest::newRow("the patch number decides last") << "1.2.3"
                                                       << "1.2.4";
        QTest::newRow("a prerelease comes before its release") << "1.2.0-beta"
                                                               << "1.2.0";
        QTest::newRow("a prerelease of a later version comes after an earlier release") << "1.2.0"
                                                                                        << "1.2.1-alpha";
        QTest::newRow("digits in tags compare by value") << "1.2.0-beta2"
                                                         << "1.2.0-beta10";
        QTest::newRow("longer digit runs beyond 64 bits still compare by value") << "1.0.0-rc99999999999999999999"
                                                                                 << "1.0.0-rc100000000000000000000";
        QTest::newRow("tags compare letter by letter") << "1.0.0-alpha"
                                                       << "1.0.0-beta";
        QTest::newRow("capital letters sort before small ones") << "1.0.0-RC"
                                                                << "1.0.0-rc";
        QTest::newRow("a tag that is a prefix of another comes first") << "1.0.0-rc"
                                                                       << "1.0.0-rc.1";
        QTest::newRow("a digit run is compared against a letter as a character") << "1.0.0-1"
                                                                                 << "1.0.0-a";
    }

    void versionsAreOrderedNumerically() {
        QFETCH(QString, lower);
        QFETCH(QString, higher);
        const AppVersion a = *AppVersion::parse(lower);
        const AppVersion b = *AppVersion::parse(higher);
        QVERIFY(a < b);
        QVERIFY(!(b < a));
        QVERIFY(a != b);
        QVERIFY(b > a);
    }

    void versionsThatNeitherPrecedesAreEqual_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("a missing patch number equals zero") << "1.2"
                                                            << "1.2.0";
        QTest::newRow("a leading v makes no difference") << "v1.2.3"
                                                         << "1.2.3";
        QTest::newRow("the same tag is equal") << "1.2.0-beta"
                                               << "1.2.0-beta";
        QTest::newRow("leading zeros in a tag's number make no difference") << "1.2.0-beta01"
                                                                            << "1.2.0-beta1";
    }

    void versionsThatNeitherPrecedesAreEqual() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const AppVersion a = *AppVersion::parse(first);
        const AppVersion b = *AppVersion::parse(second);
        QVERIFY(!(a < b));
        QVERIFY(!(b < a));
        QVERIFY(a == b);
    }

    void bundleInformationGivesTheRunningVersion_data() {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("description"); // empty: nothing

        const QString shortVersion = QStringLiteral("CFBundleShortVersionString");
        const QString prerelease = QStringLiteral("CVPrerelease");
        QTest::newRow("a short version with a prerelease")
            << QVariantMap{{shortVersion, "1.4"}, {prerelease, "rc.1"}} << "1.4.0-rc.1";
        QTest::newRow("an empty prerelease is left out")
            << QVariantMap{{shortVersion, "1.4"}, {prerelease, ""}} << "1.4.0";
        QTest::newRow("a prerelease that is not text is left out")
            << QVariantMap{{shortVersion, "1.4"}, {prerelease, 3}} << "1.4.0";
        QTest::newRow("no short version gives nothing") << QVariantMap{{prerelease, "rc.1"}} << QString();
        QTest::newRow("a short version that is not text gives nothing")
            << QVariantMap{{shortVersion, 1.4}} << QString();
        QTest::newRow("a short version that does not parse gives nothing")
            << QVariantMap{{shortVersion, "1.4.x"}} << QString();
    }

    void bundleInformationGivesTheRunningVersion() {
        QFETCH(QVariantMap, info);
        QFETCH(QString, description);
        const std::optional<AppVersion> version = AppVersion::fromBundleInfo(info);
        if (description.isEmpty()) {
            QVERIFY(!version);
        } else {
            QVERIFY(version);
            QCOMPARE(version->description(), description);
        }
    }
};

QTEST_GUILESS_MAIN(AppVersionTest)
#include "AppVersionTest.moc"

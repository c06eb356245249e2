/*
 * Drives an update check end to end and compares what its callback receives. Most checks read a
 * table of canned answers instead of the network; the later ones go through the real network fetch
 * to a feed server on this computer. Either way runCheck waits for the callback and hands back an
 * Outcome with three meanings: an error, a result describing a newer release, or neither, which
 * stands for up to date. Where several cases share a test, its _data function supplies rows and
 * the function of the same name runs once per row.
 */
#include "update/UpdateChecker.h"

#include "FeedServer.h"
#include "Thrown.h"
#include "update/UpdateError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// Exactly 64 hexadecimal digits, the length of a SHA-256 digest. The digest rows shorten, extend
// or upper-case it to get their invalid and mixed forms.
const QString hex64 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The default digest is a JSON null, not an undefined value, so a call without that argument still
// writes "digest": null. Only an explicitly undefined value leaves the key out.
QJsonObject asset(const QString& name, const QString& url, const QJsonValue& digest = {}) {
    QJsonObject object{{"name", name}, {"browser_download_url", url}, {"size", 1234}};
    if (!digest.isUndefined())
        object.insert("digest", digest);
    return object;
}

// The default page matters to the notice tests: they expect it back as the release page, and
// expect the link to an older release to have the same address with another tag at its end.
QByteArray releaseJSON(const QString& tag, const QJsonArray& assets,
                       const QString& page = QStringLiteral("https://example.org/o/r/releases/tag/v1.4.0")) {
    return QJsonDocument(QJsonObject{{"tag_name", tag}, {"html_url", page}, {"assets", assets}}).toJson();
}

// A fetch that answers from a table of URLs; anything else is a 404.
Fetch tableFetch(QHash<QString, FetchResult> answers, int* calls = nullptr) {
    // The lambda keeps its own copy of the table but only the bare pointer to the counter, so the
    // counter must outlive every checker that uses this fetch. The completion runs inside the
    // call, before the fetch returns.
    return [answers, calls](const QUrl& url, std::function<void(FetchResult)> completion) {
        if (calls)
            ++*calls;
        // A FetchResult is a transport error, an HTTP status and a body. A URL missing from the
        // table therefore looks like a server that answered 404, not like a failed connection.
        // Lookup is by exact URL text.
        completion(answers.value(url.toString(), FetchResult{nullptr, 404, {}}));
    };
}

// With done set, an empty error and an empty result together mean that the running version is up
// to date. The flag tells that apart from a callback that has not come yet.
struct Outcome {
    bool done = false;
    UpdateCheckResult result;
    std::exception_ptr error;
};

Outcome runCheck(const UpdateChecker& checker) {
    // Shared with the callback, so that an answer arriving after the wait has timed out still
    // writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    checker.check([outcome](UpdateCheckResult result, std::exception_ptr error) {
        outcome->done = true;
        outcome->result = std::move(result);
        outcome->error = error;
    });
    // The QTRY macros return from the enclosing function without a value when they fail, which
    // would not compile in a function returning Outcome; the lambda gives them a void one. A
    // time-out is thus recorded as a test failure, but the caller carries on with an Outcome that
    // is still empty.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000); }();
    return *outcome;
}

// Gives nullopt both for no error and for an error of another type. Tests that need to tell these
// two apart check outcome.error as well.
std::optional<UpdateCheckError> checkError(const Outcome& outcome) {
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const UpdateCheckError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// The running version must be parseable, because the parse result is dereferenced unchecked. The
// feed address has to stay equal to the feed constant below, which the tests use as the key for
// their answers; if they differ, each lookup turns into a 404 and reads as up to date.
UpdateChecker checkerFor(const QString& current, QHash<QString, FetchResult> answers, int dataFormat = 1) {
    return UpdateChecker{*AppVersion::parse(current), dataFormat, QUrl(QStringLiteral("https://feed.test/latest")),
                         tableFetch(std::move(answers))};
}

const QString feed = QStringLiteral("https://feed.test/latest");
const QString compatURL = QStringLiteral("https://dl.test/compat.json");

} // namespace

Q_DECLARE_METATYPE(UpdateNotice::Kind)

class UpdateCheckerTest : public QObject {
    Q_OBJECT

private slots:
    // An empty offered column means that no update is expected. Missing parts of a tag count as
    // zero, so v1.3 equals a running 1.3.0, and 1.3.0-beta.1 sorts before 1.3.0 in both
    // directions.
    void olderEqualAndNewerReleases_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("offered");
        QTest::newRow("a shorter tag of the running version is up to date") << "1.3.0"
                                                                            << "v1.3" << QString();
        QTest::newRow("a prerelease of the running version is up to date") << "1.3.0"
                                                                           << "1.3.0-beta.1" << QString();
        QTest::newRow("an older release is up to date") << "1.3.0"
                                                        << "v1.2.9" << QString();
        QTest::newRow("the release of a running prerelease is offered") << "1.3.0-beta.1"
                                                                        << "1.3.0"
                                                                        << "1.3.0";
        QTest::newRow("a tag v1.4 is offered as 1.4.0") << "1.3.0"
                                                        << "v1.4"
                                                        << "1.4.0";
    }
    void olderEqualAndNewerReleases() {
        QFETCH(QString, running);
        QFETCH(QString, tag);
        QFETCH(QString, offered);
        // An empty asset list is a valid release; only a release with no assets key at all is
        // refused, as a row of the next test shows.
        const Outcome outcome = runCheck(checkerFor(running, {{feed, {nullptr, 200, releaseJSON(tag, {})}}}));
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.result.has_value(), !offered.isEmpty());
        if (outcome.result)
            QCOMPARE(outcome.result->version, offered);
    }

    // Splits bad answers into three kinds: a status other than success, a body that lacks the
    // expected shape, and a well-formed release whose tag is no version. The kinds are carried as
    // int because the column is compared that way.
    void feedAnswersThatAreNotARelease_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("descriptionPart");
        const auto status = int(UpdateCheckError::Kind::httpStatus);
        const auto unreadable = int(UpdateCheckError::Kind::unreadableResponse);
        const auto version = int(UpdateCheckError::Kind::unrecognizedVersion);
        QTest::newRow("403 is an error naming the status") << 403 << QByteArray("{}") << status << "403";
        QTest::newRow("500 is an error naming the status") << 500 << QByteArray() << status << "500";
        QTest::newRow("a body that is not JSON") << 200 << QByteArray("<html>") << unreadable << QString();
        QTest::newRow("a release without assets")
            << 200 << QByteArray("{\"tag_name\":\"v2.0.0\",\"html_url\":\"https://x.test/r\"}") << unreadable
            << QString();
        QTest::newRow("an asset without its download address")
            << 200
            << QByteArray("{\"tag_name\":\"v2.0.0\",\"html_url\":\"https://x.test/r\",\"assets\":[{\"name\":\"a\"}]}")
            << unreadable << QString();
        QTest::newRow("a tag that is a number")
            << 200 << QByteArray("{\"tag_name\":2,\"html_url\":\"https://x.test/r\",\"assets\":[]}") << unreadable
            << QString();
        QTest::newRow("a size that is text")
            << 200
            << QByteArray(
                   "{\"tag_name\":\"v2\",\"html_url\":\"https://x.test/"
                   "r\",\"assets\":[{\"name\":\"a\",\"browser_download_url\":\"https://x.test/a\",\"size\":\"9\"}]}")
            << unreadable << QString();
        QTest::newRow("the tag latest is not a version") << 200 << releaseJSON("latest", {}) << version << "latest";
    }
    void feedAnswersThatAreNotARelease() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, descriptionPart);
        const auto error = checkError(runCheck(checkerFor("1.0.0", {{feed, {nullptr, status, body}}})));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        // A status must appear as "HTTP 403", while a bad tag may simply end the description. Rows
        // with an empty part check the kind alone, since wording from the JSON reader is not fixed
        // here.
        if (!descriptionPart.isEmpty())
            QVERIFY2(error->description().endsWith(descriptionPart) ||
                         error->description().contains(QStringLiteral("HTTP ") + descriptionPart),
                     qPrintable(error->description()));
    }

    // The empty table answers the feed with 404, and for the feed that status is no error, unlike
    // 403 and 500 above.
    void noReleaseYetIsUpToDate() {
        const Outcome outcome = runCheck(checkerFor("1.0.0", {}));
        QVERIFY(!outcome.error);
        QVERIFY(!outcome.result);
    }

    void fetchFailuresPassThrough() {
        UpdateChecker checker = checkerFor("1.0.0", {});
        // Replacing the public fetch member swaps the transport after construction. Status 0 goes
        // with the error, as no HTTP answer was received.
        checker.fetch = [](const QUrl&, std::function<void(FetchResult)> completion) {
            completion({std::make_exception_ptr(TransportError(QStringLiteral("connection refused"))), 0, {}});
        };
        const Outcome outcome = runCheck(checker);
        QVERIFY(outcome.error);
        // The exception has to arrive with its own type and text, not wrapped in an
        // UpdateCheckError.
        const auto error = thrown<TransportError>([&] { std::rethrow_exception(outcome.error); });
        QVERIFY(error);
        QCOMPARE(error->description(), QStringLiteral("connection refused"));
    }

    // A compatStatus of 0 is no HTTP status but a marker for a release that lists no compat.json.
    // Every way of failing to read the record ends in the same unknown notice, and the update is
    // still offered.
    void noticesFromTheCompatibilityRecord_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("dataFormat");
        QTest::addColumn<int>("compatStatus");
        QTest::addColumn<QByteArray>("compat");
        QTest::addColumn<QList<UpdateNotice>>("notices");
        const UpdateNotice unknown = UpdateNotice::compatibilityUnknown();
        QTest::newRow("no compat.json asset") << "1.3.0" << 1 << 0 << QByteArray() << QList<UpdateNotice>{unknown};
        QTest::newRow("compat.json answers 404") << "1.3.0" << 1 << 404 << QByteArray("{}") << QList{unknown};
        QTest::newRow("compat.json is not JSON") << "1.3.0" << 1 << 200 << QByteArray("no") << QList{unknown};
        QTest::newRow("a data format that is text")
            << "1.3.0" << 1 << 200 << QByteArray("{\"dataFormat\":\"2\"}") << QList{unknown};
        // The minimum of 1.2 lies above the running 1.0.0, yet no upgradeFirst notice is expected:
        // without a data format the whole record counts as unreadable.
        QTest::newRow("only a minimum, no data format")
            << "1.0.0" << 1 << 200 << QByteArray("{\"minUpgradeFrom\":\"1.2\"}") << QList{unknown};
        QTest::newRow("same data format, no minimum")
            << "1.3.0" << 1 << 200 << QByteArray("{\"dataFormat\":1}") << QList<UpdateNotice>{};
        // The two fields are judged separately here. Format 3 against the running 2 gives the
        // change notice, and the unreadable minimum adds the unknown one after it; the lists are
        // compared in order.
        QTest::newRow("a newer data format and an unreadable minimum")
            << "1.3.0" << 2 << 200 << QByteArray("{\"dataFormat\":3,\"minUpgradeFrom\":\"x\"}")
            << QList{UpdateNotice::dataFormatChange(), unknown};
        // The minimum 1.2 is read as 1.2.0, which is above 1.0.0. The expected link is the release
        // page with v1.2.0 in place of v1.4.0. The next row runs 1.2.0 itself and gets no notice,
        // so the minimum is inclusive.
        QTest::newRow("running below the minimum")
            << "1.0.0" << 1 << 200 << QByteArray("{\"dataFormat\":1,\"minUpgradeFrom\":\"1.2\"}")
            << QList{UpdateNotice::upgradeFirst("1.2.0", QUrl("https://example.org/o/r/releases/tag/v1.2.0"))};
        QTest::newRow("running at the minimum")
            << "1.2.0" << 1 << 200 << QByteArray("{\"dataFormat\":1,\"minUpgradeFrom\":\"1.2\"}")
            << QList<UpdateNotice>{};
    }
    void noticesFromTheCompatibilityRecord() {
        QFETCH(QString, running);
        QFETCH(int, dataFormat);
        QFETCH(int, compatStatus);
        QFETCH(QByteArray, compat);
        QFETCH(QList<UpdateNotice>, notices);
        QJsonArray assets{asset("Corvane-1.4.0.zip", "https://dl.test/Corvane-1.4.0.zip")};
        QHash<QString, FetchResult> answers;
        // The asset and its answer are added together, so a 404 row means a record that is listed
        // but cannot be fetched. This must come before releaseJSON below, which turns the list
        // into bytes.
        if (compatStatus != 0) {
            assets.append(asset("compat.json", compatURL));
            answers.insert(compatURL, {nullptr, compatStatus, compat});
        }
        answers.insert(feed, {nullptr, 200, releaseJSON("v1.4.0", assets)});
        const Outcome outcome = runCheck(checkerFor(running, answers, dataFormat));
        QVERIFY(!outcome.error);
        QVERIFY(outcome.result);
        QCOMPARE(outcome.result->notices, notices);
        QCOMPARE(outcome.result->releasePage, QUrl("https://example.org/o/r/releases/tag/v1.4.0"));
    }

    // A digest that cannot be used does not cost the package: it is still offered, with no sha256.
    // An empty sha256 column stands for that case.
    void packageAndDigest_data() {
        QTest::addColumn<QString>("assetName");
        QTest::addColumn<QJsonValue>("digest");
        QTest::addColumn<bool>("hasPackage");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("a lower-case digest") << "Corvane-1.4.0.zip" << QJsonValue("sha256:" + hex64) << true << hex64;
        QTest::newRow("an upper-case digest is lower-cased")
            << "Corvane-1.4.0.zip" << QJsonValue("SHA256:" + hex64.toUpper()) << true << hex64;
        QTest::newRow("a sha512 digest is no digest")
            << "Corvane-1.4.0.zip" << QJsonValue("sha512:" + hex64) << true << QString();
        QTest::newRow("63 digits are no digest")
            << "Corvane-1.4.0.zip" << QJsonValue("sha256:" + hex64.left(63)) << true << QString();
        QTest::newRow("a digest with a letter beyond f is no digest")
            << "Corvane-1.4.0.zip" << QJsonValue("sha256:" + hex64.left(63) + "g") << true << QString();
        QTest::newRow("no digest") << "Corvane-1.4.0.zip" << QJsonValue() << true << QString();
        // The package is found by its exact name, capital letter included, so even a valid digest
        // does not help this asset.
        QTest::newRow("a package name in lower case is no package")
            << "corvane-1.4.0.zip" << QJsonValue("sha256:" + hex64) << false << QString();
    }
    void packageAndDigest() {
        QFETCH(QString, assetName);
        QFETCH(QJsonValue, digest);
        QFETCH(bool, hasPackage);
        QFETCH(QString, sha256);
        const QJsonArray assets{asset(assetName, "https://dl.test/p.zip", digest.isNull() ? QJsonValue() : digest)};
        const Outcome outcome = runCheck(checkerFor("1.3.0", {{feed, {nullptr, 200, releaseJSON("1.4.0", assets)}}}));
        QVERIFY(outcome.result);
        QCOMPARE(outcome.result->package.has_value(), hasPackage);
        // Stops here because the checks below dereference the package.
        if (!hasPackage)
            return;
        QCOMPARE(outcome.result->package->url, QUrl("https://dl.test/p.zip"));
        // The 1234 is the size that asset() writes into every asset.
        QCOMPARE(outcome.result->package->size, std::optional<int64_t>(1234));
        QCOMPARE(outcome.result->package->sha256, sha256.isEmpty() ? std::nullopt : std::optional<QString>(sha256));
    }

    void packagesAndRecordsOnlyOverSafeAddresses() {
        // A package or record offered in the clear from another computer is not used.
        const QJsonArray assets{asset("Corvane-1.4.0.zip", "http://dl.test/Corvane-1.4.0.zip"),
                                asset("compat.json", "http://dl.test/compat.json")};
        int calls = 0;
        UpdateChecker checker = checkerFor("1.3.0", {});
        // The table would answer the record with a valid 200, so the unknown notice can only come
        // from the address being refused. The single call counted below is the feed itself.
        checker.fetch = tableFetch({{feed, {nullptr, 200, releaseJSON("1.4.0", assets)}},
                                    {"http://dl.test/compat.json", {nullptr, 200, "{\"dataFormat\":1}"}}},
                                   &calls);
        const Outcome outcome = runCheck(checker);
        QVERIFY(outcome.result);
        QVERIFY(!outcome.result->package);
        QCOMPARE(outcome.result->notices, QList{UpdateNotice::compatibilityUnknown()});
        QCOMPARE(calls, 1);
    }

    // Plain http is accepted for loopback hosts only, and the whole host name counts, not its
    // beginning. Other schemes are refused even when they point at this computer.
    void acceptableAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https anywhere") << "https://api.github.com/repos/o/r/releases/latest" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/latest" << true;
        QTest::newRow("http to another loopback address") << "http://127.8.0.1/latest" << true;
        QTest::newRow("http to ::1") << "http://[::1]:80/latest" << true;
        QTest::newRow("http to localhost") << "http://localhost/latest" << true;
        QTest::newRow("http to another computer") << "http://example.org/latest" << false;
        QTest::newRow("http to a name that starts like localhost") << "http://localhost.example.org/x" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/latest" << false;
        QTest::newRow("a file") << "file:///tmp/latest" << false;
    }
    void acceptableAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, acceptable);
        QCOMPARE(UpdateChecker::isAcceptableAddress(QUrl(url)), acceptable);
    }

    // An override that is empty or not a usable address falls back to the built-in feed instead of
    // failing.
    void feedFromTheEnvironment_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("overrides");
        QTest::newRow("a loopback test feed") << "http://127.0.0.1:9/latest" << true;
        QTest::newRow("an https feed") << "https://mirror.example.org/latest" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not an address") << "::::" << false;
    }
    void feedFromTheEnvironment() {
        QFETCH(QString, variable);
        QFETCH(bool, overrides);
        // A default-constructed environment is empty and separate from the one of the test
        // process, so a variable set on the developer's machine cannot change the outcome.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("CV_UPDATE_FEED_URL"), variable);
        QCOMPARE(UpdateChecker::feedURL(environment), overrides ? QUrl(variable) : UpdateChecker::builtInFeedURL());
        QCOMPARE(UpdateChecker::feedURL(QProcessEnvironment()), UpdateChecker::builtInFeedURL());
        QCOMPARE(UpdateChecker::builtInFeedURL().scheme(), QStringLiteral("https"));
    }

    // The real network path against a feed on this computer.
    void checksAFeedOverTheNetwork() {
        FeedServer server;
        // Data format 1 equals the running one and the minimum 1.0 lies below 1.5.0, so the check
        // is expected to give no notices.
        server.json("/compat.json", "{\"dataFormat\":1,\"minUpgradeFrom\":\"1.0\"}");
        const QJsonArray assets{
            asset("compat.json", server.url("/compat.json").toString()),
            asset("Corvane-2.0.0.zip", server.url("/Corvane-2.0.0.zip").toString(), "sha256:" + hex64)};
        server.json("/latest", releaseJSON("v2.0.0", assets, "https://example.org/o/r/releases/tag/v2.0.0"));
        const UpdateChecker checker{*AppVersion::parse(u"1.5.0"), 1, server.url("/latest"),
                                    UpdateChecker::networkFetch(QStringLiteral("1.5.0"))};
        const Outcome outcome = runCheck(checker);
        QVERIFY(!outcome.error);
        QVERIFY(outcome.result);
        QCOMPARE(outcome.result->version, QStringLiteral("2.0.0"));
        QVERIFY(outcome.result->notices.isEmpty());
        QCOMPARE(outcome.result->package->url, server.url("/Corvane-2.0.0.zip"));
        QCOMPARE(outcome.result->package->sha256, std::optional<QString>(hex64));
        // The version handed to networkFetch shows up in the User-Agent header; it is a separate
        // argument from the running version that is compared with the tag.
        QCOMPARE(server.header("/latest", "User-Agent"), QByteArray("Corvane/1.5.0"));
        QCOMPARE(server.header("/latest", "Accept-Language"), QByteArray("en"));
        QCOMPARE(server.requestsFor("/compat.json"), 1);
        // The package itself is not fetched by a check.
        QCOMPARE(server.requestsFor("/Corvane-2.0.0.zip"), 0);
    }

    void networkStatusesAndBodies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: up to date
        QTest::newRow("404 means no release yet") << 404 << QByteArray("{}") << -1;
        QTest::newRow("403 from a rate limit") << 403 << QByteArray("{}") << int(UpdateCheckError::Kind::httpStatus);
        QTest::newRow("bad JSON") << 200 << QByteArray("{\"tag_name\":")
                                  << int(UpdateCheckError::Kind::unreadableResponse);
        QTest::newRow("a bad tag") << 200 << releaseJSON("nightly", {})
                                   << int(UpdateCheckError::Kind::unrecognizedVersion);
    }
    void networkStatusesAndBodies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        FeedServer server;
        server.json("/latest", body, status);
        const UpdateChecker checker{*AppVersion::parse(u"1.0.0"), 1, server.url("/latest"),
                                    UpdateChecker::networkFetch(QStringLiteral("1.0.0"))};
        const Outcome outcome = runCheck(checker);
        // A kind of -1 is the row's marker for up to date, where there is no error whose kind
        // could be compared.
        if (kind < 0) {
            QVERIFY(!outcome.error);
            QVERIFY(!outcome.result);
            return;
        }
        const auto error = checkError(outcome);
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        if (status == 403)
            QVERIFY(error->description().contains(QStringLiteral("HTTP 403")));
    }

    void unreachableAndUnsafeFeedsFail() {
        // Nothing listens on a port a closed server had.
        QUrl closed;
        {
            // The inner scope destroys the server and so frees its port before the check below
            // tries to connect.
            FeedServer server;
            closed = server.url("/latest");
        }
        const Fetch fetch = UpdateChecker::networkFetch(QStringLiteral("1.0.0"));
        Outcome outcome = runCheck(UpdateChecker{*AppVersion::parse(u"1.0.0"), 1, closed, fetch});
        QVERIFY(outcome.error);
        // A refused connection has to arrive as some other exception than UpdateCheckError, so
        // that callers can tell a network failure from a bad answer.
        QVERIFY(!checkError(outcome));

        outcome = runCheck(UpdateChecker{*AppVersion::parse(u"1.0.0"), 1, QUrl("http://example.org/latest"), fetch});
        QCOMPARE(int(checkError(outcome)->kind()), int(UpdateCheckError::Kind::insecureAddress));

        // A loopback feed may not send the client on to another computer in the clear.
        FeedServer server;
        FeedRoute redirect;
        redirect.status = 302;
        redirect.headers = {"Location: http://example.org/latest"};
        server.route("/latest", redirect);
        // The first address is acceptable and only the redirect target is not. The test settles
        // for an error of any type, as long as no result comes with it.
        outcome = runCheck(UpdateChecker{*AppVersion::parse(u"1.0.0"), 1, server.url("/latest"), fetch});
        QVERIFY(outcome.error);
        QVERIFY(!outcome.result);
    }
};

// Runs under a QCoreApplication, which supplies the event loop for the waits and network calls
// without needing a display. The moc include after it is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "UpdateCheckerTest.moc"

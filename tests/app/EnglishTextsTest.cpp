/*
 * Checks the English interface at three stages. The translators' file is parsed into a list of
 * messages, which two tests search for untranslated, mismatched or partly Chinese texts. The
 * compiled .qm file is loaded into a translator to try singular and plural, and the built program
 * is run as a child process to compare what it prints. The two searches gather their offenders and
 * fail once at the end, so one run shows them all. The paths come from macros that the build must
 * define.
 */
#include "CommandRuns.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

// The English texts of translations/corvane_en.ts, read as the translators' file they are: every text a user of the
// English interface reads must be English, with the placeholders of its Chinese source.
class EnglishTextsTest : public QObject {
    Q_OBJECT

    struct Message {
        QString context;
        QString source;
        QStringList translations; // one per plural form
        bool numerus = false;
        bool unfinished = false;
    };

    static QList<Message> messages() {
        QFile file(QStringLiteral(CORVANE_ENGLISH_TS));
        // Aborts the whole run: QVERIFY would return without a value, and an empty list would hide
        // the cause.
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot open %s", CORVANE_ENGLISH_TS);
        QXmlStreamReader xml(&file);
        QList<Message> found;
        QString context;
        Message message;
        while (!xml.atEnd()) {
            xml.readNext();
            // Appended at the end tag, when the children have been read. readElementText stops at
            // the end of its own element, so this end tag still reaches the loop.
            if (xml.isEndElement() && xml.name() == QLatin1String("message"))
                found.append(message);
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("message")) {
                // Starting from a fresh value keeps the forms of the previous message out of this
                // one. The context was read earlier, from the name element that precedes its
                // messages.
                message =
                    Message{context, {}, {}, xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes")};
            } else if (xml.name() == QLatin1String("source")) {
                message.source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                message.unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
                // With plural forms the text sits in child elements, on which readElementText
                // would raise an error; the numerusform branch collects them instead.
                if (!message.numerus)
                    message.translations.append(xml.readElementText());
            } else if (xml.name() == QLatin1String("numerusform")) {
                message.translations.append(xml.readElementText());
            }
        }
        // A parse error also ends the loop, so without this check a truncated file would pass as a
        // shorter list.
        if (xml.hasError())
            qFatal("%s: %s", CORVANE_ENGLISH_TS, qPrintable(xml.errorString()));
        return found;
    }

    static QSet<QString> placeholders(const QString& text) {
        // Matches %n and %1 to %99, with an optional L before the number. "%1 of %L2" gives {"%1",
        // "%L2"}; as a set it ignores order and repeats, but %1 and %L1 count as different.
        static const QRegularExpression placeholder(QStringLiteral("%(?:n|L?[1-9][0-9]?)"));
        QSet<QString> names;
        for (const auto& match : placeholder.globalMatch(text))
            names.insert(match.captured());
        return names;
    }

    static QString where(const Message& message) {
        return message.context + QStringLiteral(": ") + message.source.left(60);
    }

private slots:
    void everyTextIsTranslatedWithItsPlaceholders() {
        const QList<Message> all = messages();
        // A file that yields few or no messages would otherwise pass, since the loop below would
        // find nothing wrong.
        QVERIFY(all.size() > 100);
        QStringList wrong;
        for (const Message& message : all) {
            // A source with %n must be marked numerus and carry two forms, singular and plural;
            // one without it needs exactly one text.
            const bool numerus = message.source.contains(QLatin1String("%n"));
            if (message.unfinished || message.numerus != numerus || message.translations.size() != (numerus ? 2 : 1))
                wrong.append(where(message));
            for (const QString& translation : message.translations) {
                // Each form is compared by itself, so a singular that spells out "1" in place of
                // %n is reported too.
                if (translation.isEmpty() || placeholders(translation) != placeholders(message.source))
                    wrong.append(where(message) + QStringLiteral(" → ") + translation);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    // Chinese characters, the fullwidth punctuation that comes with them, or a brace left from an edit.
    void noEnglishTextHoldsChineseOrBrokenMarkup() {
        static const QRegularExpression chinese(
            QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{4DBF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
        QStringList wrong;
        for (const Message& message : messages()) {
            for (const QString& translation : message.translations) {
                // Only the numbers of opening and closing braces are compared, not their order.
                if (chinese.match(translation).hasMatch() || translation.count(u'{') != translation.count(u'}'))
                    wrong.append(where(message) + QStringLiteral(" → ") + translation);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    void countsAgreeWithTheirNouns_data() {
        QTest::addColumn<QByteArray>("context");
        // Kept as UTF-8 bytes because translate takes char pointers for context and source.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("english");
        QTest::newRow("one account") << QByteArray("SyncCommand") << QByteArray("%n 条记录") << 1 << "1 account";
        QTest::newRow("two accounts") << QByteArray("SyncCommand") << QByteArray("%n 条记录") << 2 << "2 accounts";
        QTest::newRow("one computer") << QByteArray("corvane::SyncController") << QByteArray("%n 台电脑") << 1
                                      << "1 computer";
        QTest::newRow("one second") << QByteArray("DownloadTexts") << QByteArray("连续 %n 秒没有收到数据") << 1
                                    << "No data received for 1 second";
    }

    void countsAgreeWithTheirNouns() {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(int, count);
        QFETCH(QString, english);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(CORVANE_ENGLISH_QM)));
        QCoreApplication::installTranslator(&translator);
        // The count picks the form and replaces %n: 1 gives "1 account", 2 gives "2 accounts". A
        // text that is not found would come back in Chinese and fail here.
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData(), nullptr, count), english);
        QCoreApplication::removeTranslator(&translator);
    }

    // What `corvane import` said of a missing file in English: "Import failed, nonexistent {1（nonexistent）?}".
    void theProgramSpeaksEnglish() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Overrides the language of the machine running the test; the rest of the environment is
        // passed on unchanged.
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        const corvane::testing::Run run =
            corvane::testing::runChild(QStringLiteral(CORVANE_EXECUTABLE), {"import", "/nonexistent"}, environment);
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err,
                 QStringLiteral("Import failed (nonexistent): Could not read nonexistent: No such file or folder.\n"));
    }
};

QTEST_GUILESS_MAIN(EnglishTextsTest)
#include "EnglishTextsTest.moc"

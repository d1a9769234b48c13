/*
 * Checks the two-line status file and the rule that decides whether an update pass is due.
 * read_status_file turns a file into an optional last-update text and a running flag,
 * write_status_file writes those two lines back, and should_update judges such a pair against a
 * clock that set_clock can replace. Each test opens a LoggedWorkDir, writes or omits the file
 * there and then checks the logged errors and info messages as well as the returned values. The
 * clock is reset after every test function, so a fixed time cannot leak into the next one.
 */
#include "logcapture.h"
#include "service/statusfile.h"

#include <QFile>
#include <QtTest>

using service::read_status_file;
using service::should_update;
using service::write_status_file;

namespace {

// The same relative name goes to the work directory's write, to QFileInfo and to the functions
// under test, so all of them must resolve it to one file.
const QString kFile = QStringLiteral("update-status.txt");

#ifdef Q_OS_WIN
// The line ending the writer is expected to use: CR LF on Windows, LF alone elsewhere.
const QByteArray kEol = "\r\n";
#else
const QByteArray kEol = "\n";
#endif

// Returns an invalid QDateTime when the text does not match the format, which is why dueRule
// checks isValid before using it.
QDateTime at(const QString& text) {
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

class StatusFileTest : public QObject {
    Q_OBJECT

private slots:
    // Passing an empty function restores the default clock after each test function, including
    // those that replaced it.
    void cleanup() { service::set_clock({}); }

    // A row that yields no value and not running also expects exactly one logged read error. The
    // other rows expect no error at all.
    void readsTheTwoLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QVariant>("lastUpdate");  // null: nothing
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("error");

        QTest::newRow("completed pass")
            << QByteArray(
                   "last-update: 2024-05-01 14:03:27\n"
                   "update-status: false\n")
            << QVariant(QStringLiteral("2024-05-01 14:03:27")) << false << false;
        // CR LF endings are accepted: the CR does not end up in the text or in the flag, so "None"
        // and true come out.
        QTest::newRow("running, CRLF") << QByteArray("last-update: None\r\nupdate-status: true\r\n")
                                       << QVariant(QStringLiteral("None")) << true << false;
        // An empty value after the blank counts as a present, empty text, which is not the same as
        // no value. Under Qt 6 a QVariant holding an empty QString is not null, so this row keeps
        // that difference.
        QTest::newRow("empty time text") << QByteArray("last-update: \nupdate-status: false\n")
                                         << QVariant(QString()) << false << false;
        // Only the exact lower-case word "true" sets the flag, so "True" reads as not running and
        // is not an error.
        QTest::newRow("flag True reads false")
            << QByteArray("last-update: None\nupdate-status: True\n")
            << QVariant(QStringLiteral("None")) << false << false;
        // The value ends at the next ": ". Here "2024-05-01 14:03:27: mehr" is cut to "2024-05-01
        // 14:03:27".
        QTest::newRow("second \": \" cuts the value")
            << QByteArray("last-update: 2024-05-01 14:03:27: mehr\nupdate-status: false\n")
            << QVariant(QStringLiteral("2024-05-01 14:03:27")) << false << false;
        QTest::newRow("third line ignored")
            << QByteArray("last-update: None\nupdate-status: true\nwas auch immer\n")
            << QVariant(QStringLiteral("None")) << true << false;
        // Only the parts after ": " are used, whatever the key words are. The last line may also
        // lack its newline.
        QTest::newRow("key word not compared")
            << QByteArray("x: 2024-01-01 00:00:00\ny: true")
            << QVariant(QStringLiteral("2024-01-01 00:00:00")) << true << false;
        // A file with only one line is a read error, and so is a missing blank after the colon or
        // an empty file.
        QTest::newRow("one line") << QByteArray("last-update: None\n") << QVariant() << false
                                  << true;
        QTest::newRow("no blank after the colon")
            << QByteArray("last-update:None\nupdate-status: false\n") << QVariant() << false
            << true;
        QTest::newRow("empty file") << QByteArray() << QVariant() << false << true;
    }
    void readsTheTwoLines() {
        QFETCH(QByteArray, content);
        QFETCH(QVariant, lastUpdate);
        QFETCH(bool, running);
        QFETCH(bool, error);
        LoggedWorkDir work;
        work.dir().write(kFile, content);

        const auto [last, status] = read_status_file(kFile);
        // A null lastUpdate means the read must yield no value. Otherwise the value must be
        // present and equal to the text.
        QCOMPARE(last.has_value(), !lastUpdate.isNull());
        if (last) {
            QCOMPARE(*last, lastUpdate.toString());
        }
        QCOMPARE(status, running);
        // Besides the single error with the read-error prefix, a failed read still leaves a pair
        // that should_update treats as due.
        if (error) {
            QCOMPARE(work.errors().size(), 1);
            QVERIFY(work.errors().first().startsWith(
                QStringLiteral("Fehler beim Lesen der Status-Datei: ")));
            QVERIFY(should_update(last, status));
        } else {
            QVERIFY(work.errors().isEmpty());
        }
    }

    // A missing file is not an error. It yields no value and not running, logs one info line and
    // counts as due.
    void missingFileIsNeverUpdatedAndNotRunning() {
        LoggedWorkDir work;
        const auto [last, status] = read_status_file(kFile);
        QVERIFY(!last);
        QVERIFY(!status);
        QVERIFY(work.errors().isEmpty());
        QVERIFY(LoggedWorkDir::messages().contains(
            QStringLiteral("info: Status-Datei nicht gefunden, erstelle neue Datei.")));
        QVERIFY(should_update(last, status));
    }

    // Unlike a missing file, having no path at all is logged as a read error.
    void noPathIsAnError() {
        LoggedWorkDir work;
        const auto [last, status] = read_status_file(std::nullopt);
        QVERIFY(!last && !status);
        QCOMPARE(work.errors().size(), 1);
        QVERIFY(work.errors().first().startsWith(
            QStringLiteral("Fehler beim Lesen der Status-Datei: ")));
    }

    // A "true" mark that nobody has rewritten for longer than any pass takes is left over from
    // a process that ended mid-pass.
    void staleRunningMarkReadsAsNotRunning_data() {
        // Only these ages are pinned: 0 and 5 hours still read as running, 7 hours does not. The
        // exact cut-off lies somewhere between 5 and 7 hours.
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("running");
        QTest::newRow("fresh") << 0 << true;
        QTest::newRow("five hours") << 5 << true;
        QTest::newRow("seven hours") << 7 << false;
    }
    // The clock is placed ageHours after the file's own modification time. For the 7-hour row that
    // is written plus 25200 seconds. At that point the flag reads false while the last-update text
    // is kept and no error is logged.
    void staleRunningMarkReadsAsNotRunning() {
        QFETCH(int, ageHours);
        QFETCH(bool, running);
        LoggedWorkDir work;
        work.dir().write(kFile, "last-update: 2024-05-01 14:03:27\nupdate-status: true\n");
        // The modification time is taken after the write, so the age is measured from the file
        // itself and not from the wall clock at test start.
        const QDateTime written = QFileInfo(kFile).lastModified();
        service::set_clock([=] { return written.addSecs(ageHours * 3600); });

        const auto [last, status] = read_status_file(kFile);
        QCOMPARE(status, running);
        QCOMPARE(*last, QStringLiteral("2024-05-01 14:03:27"));
        QVERIFY(work.errors().isEmpty());
    }

    // No value is written as the word "None". Each of the two lines ends in the platform's kEol.
    void writesTheTwoLines_data() {
        QTest::addColumn<QVariant>("lastUpdate");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("nothing, running")
            << QVariant() << true << "last-update: None" + kEol + "update-status: true" + kEol;
        QTest::newRow("time, done")
            << QVariant(QStringLiteral("2024-05-01 14:03:27")) << false
            << "last-update: 2024-05-01 14:03:27" + kEol + "update-status: false" + kEol;
    }
    void writesTheTwoLines() {
        QFETCH(QVariant, lastUpdate);
        QFETCH(bool, running);
        QFETCH(QByteArray, expected);
        LoggedWorkDir work;
        // If the writer did not truncate the file, leftover x bytes would follow the two lines and
        // the byte comparison would fail.
        work.dir().write(kFile, QByteArray(200, 'x'));  // longer than what replaces it

        // A null QVariant becomes nullopt; otherwise its text is wrapped in an optional.
        write_status_file(kFile,
                          lastUpdate.isNull() ? std::nullopt : std::optional(lastUpdate.toString()),
                          running);
        QCOMPARE(work.dir().read(kFile), expected);
        QVERIFY(work.errors().isEmpty());
    }

    // Writing to a directory, into a directory that does not exist, and to no path each log one
    // error with the write-error prefix. Nothing is thrown, so all three calls run and exactly
    // three errors result.
    void writeFailureIsLoggedOnly() {
        LoggedWorkDir work;
        QDir().mkdir(QStringLiteral("ordner"));
        write_status_file(QStringLiteral("ordner"), std::nullopt, true);
        write_status_file(QStringLiteral("fehlt/status.txt"), std::nullopt, true);
        write_status_file(std::nullopt, std::nullopt, true);
        const QStringList errors = work.errors();
        QCOMPARE(errors.size(), 3);
        for (const QString& e : errors) {
            QVERIFY2(e.startsWith(QStringLiteral("Fehler beim Schreiben der Status-Datei: ")),
                     qPrintable(e));
        }
    }

    // No value, "None", empty text, unparsable text or an impossible date are all due without a
    // message. Running is never due and logs the busy line, whatever the time. Otherwise a pass is
    // due once 3:00:00 have gone by since the stored time. For example, 14:03:27 is not due at
    // 17:03:26 but is due at 17:03:27.
    void dueRule_data() {
        QTest::addColumn<QVariant>("lastUpdate");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("due");
        QTest::addColumn<QString>("message");

        const QString t = QStringLiteral("2024-05-01 14:03:27");
        const QString tooSoon = QStringLiteral("Letztes Update war vor weniger als 3 Stunden.");
        const QString busy =
            QStringLiteral("Update wird bereits durchgeführt, erneute Prüfung in 15 Minuten.");
        QTest::newRow("nothing") << QVariant() << false << t << true << QString();
        QTest::newRow("None") << QVariant(QStringLiteral("None")) << false << t << true
                              << QString();
        QTest::newRow("empty") << QVariant(QString()) << false << t << true << QString();
        QTest::newRow("not a date")
            << QVariant(QStringLiteral("gestern")) << false << t << true << QString();
        QTest::newRow("impossible date")
            << QVariant(QStringLiteral("2024-02-30 10:00:00")) << false << t << true << QString();
        QTest::newRow("running, days old")
            << QVariant(QStringLiteral("2024-04-20 10:00:00")) << true << t << false << busy;
        QTest::newRow("running, nothing") << QVariant() << true << t << false << busy;
        QTest::newRow("2:59:59 ago")
            << QVariant(t) << false << QStringLiteral("2024-05-01 17:03:26") << false << tooSoon;
        QTest::newRow("3:00:00 ago")
            << QVariant(t) << false << QStringLiteral("2024-05-01 17:03:27") << true << QString();
        // The time is compared as a whole date-time, so 22:30:00 to 01:29:59 on the next day is
        // 2:59:59 and still too soon.
        QTest::newRow("across midnight")
            << QVariant(QStringLiteral("2024-05-01 22:30:00")) << false
            << QStringLiteral("2024-05-02 01:29:59") << false << tooSoon;
        // One-digit month, day, hour and minute still parse, so 14:03:27 against 15:00:00 is 56:33
        // and too soon.
        QTest::newRow("single digits as strptime reads them")
            << QVariant(QStringLiteral("2024-5-1 14:3:27")) << false
            << QStringLiteral("2024-05-01 15:00:00") << false << tooSoon;
        // A blank in front of a one-digit day is accepted, and so are two blanks before the time.
        QTest::newRow("blank and one-digit day, two blanks")
            << QVariant(QStringLiteral("2024-05- 1  14:03:27")) << false
            << QStringLiteral("2024-05-01 15:00:00") << false << tooSoon;
        // A blank in front of a two-digit day makes the text unparsable, which counts as due.
        QTest::newRow("blank before a two-digit day")
            << QVariant(QStringLiteral("2024-05- 01 14:03:27")) << false
            << QStringLiteral("2024-05-01 15:00:00") << true << QString();
        // A stored time later than now is not due. The three hours are counted from the stored
        // time, not from now: 15:03:27 becomes due at 18:03:27, which is four hours after now in
        // the row above.
        QTest::newRow("an hour ahead, now")
            << QVariant(QStringLiteral("2024-05-01 15:03:27")) << false << t << false << tooSoon;
        QTest::newRow("an hour ahead, 3:59:59 later")
            << QVariant(QStringLiteral("2024-05-01 15:03:27")) << false
            << QStringLiteral("2024-05-01 18:03:26") << false << tooSoon;
        QTest::newRow("an hour ahead, 4:00:00 later")
            << QVariant(QStringLiteral("2024-05-01 15:03:27")) << false
            << QStringLiteral("2024-05-01 18:03:27") << true << QString();
    }
    void dueRule() {
        QFETCH(QVariant, lastUpdate);
        QFETCH(bool, running);
        QFETCH(QString, now);
        QFETCH(bool, due);
        QFETCH(QString, message);
        LoggedWorkDir work;
        const QDateTime clock = at(now);
        QVERIFY(clock.isValid());
        service::set_clock([=] { return clock; });

        QCOMPARE(
            should_update(lastUpdate.isNull() ? std::nullopt : std::optional(lastUpdate.toString()),
                          running),
            due);
        const QStringList expected =
            message.isEmpty() ? QStringList() : QStringList{QStringLiteral("info: ") + message};
        // Exactly one info line is expected when the row has a message, and none otherwise.
        QCOMPARE(LoggedWorkDir::messages(), expected);
        QVERIFY(work.errors().isEmpty());
    }
};

QTEST_GUILESS_MAIN(StatusFileTest)
#include "tst_statusfile.moc"

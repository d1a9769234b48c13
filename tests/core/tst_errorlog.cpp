/*
 * Checks the error log that core::setupErrorLog opens and core::logError writes. The file is
 * created or appended to, and each record is one "timestamp - ERROR - message" line. Control
 * characters in messages are escaped, only the first set-up counts, and a log that cannot be
 * opened falls back to standard error. Each test runs in a fresh testsupport::WorkDir, and
 * cleanup() resets the process-wide log state between tests. Two threads calling logError or
 * core::console must leave every line whole.
 */
#include "core/errorlog.h"
#include "support/workdir.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Group 1 is the timestamp in whole seconds and group 2 the message up to the line end, so an
// unescaped line break in a message shows up as an extra line.
const QRegularExpression kRecord(
    QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) - ERROR - (.*)$"));

// Splits on line feeds only, so a stray carriage return stays inside a line. The empty piece after
// the final newline is dropped, so n records give n lines and an empty file gives none.
QStringList linesOf(const QByteArray& content) {
    QStringList lines = QString::fromLocal8Bit(content).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

}  // namespace

class TestErrorLog : public QObject {
    Q_OBJECT

private slots:
    // setupErrorLog ignores any set-up after the first, as firstSetUpWins shows, so without this
    // reset only the first test in the run would get its own log.
    void cleanup() { core::resetErrorLogForTests(); }

    void createsMissingFileEmpty();
    void appendsToExistingContent();
    void recordFormat();
    void outsideTextCannotForgeARecord_data();
    void outsideTextCannotForgeARecord();
    void firstSetUpWins();
    void nothingBeforeSetUp();
    void unopenableLogGoesToStandardError();
    void staysInItsFolderWhenTheWorkingFolderChanges();
    void concurrentWritersKeepLinesWhole();
    void consoleLinesStayWhole();
};

void TestErrorLog::createsMissingFileEmpty() {
    testsupport::WorkDir dir;
    core::setupErrorLog();
    QVERIFY(dir.exists("log.txt"));
    // The file is created at set-up, before anything is logged, and stays empty.
    QCOMPARE(dir.read("log.txt"), QByteArray());
}

void TestErrorLog::appendsToExistingContent() {
    testsupport::WorkDir dir;
    dir.write("log.txt", "2020-01-01 00:00:00 - ERROR - alt\n");
    core::setupErrorLog();
    // Set-up alone neither truncates nor adds to existing content.
    QCOMPARE(dir.read("log.txt"), QByteArray("2020-01-01 00:00:00 - ERROR - alt\n"));
    core::logError("neu");
    const QStringList lines = linesOf(dir.read("log.txt"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("2020-01-01 00:00:00 - ERROR - alt"));
    QVERIFY(lines[1].endsWith(" - ERROR - neu"));
}

void TestErrorLog::recordFormat() {
    testsupport::WorkDir dir;
    core::setupErrorLog();
    // Both bounds are widened by a second because the stamp is written to whole seconds and the
    // clock may tick between calls.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString message = QStringLiteral(
        "Fehler beim Laden der Konfiguration: No option 'https' in section: 'PROXY'");
    core::logError(message);
    core::logError(QStringLiteral("Ungültige Größe: 100%"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QByteArray content = dir.read("log.txt");
    QVERIFY(content.endsWith('\n'));
    QVERIFY(!content.contains('\r'));
    const QStringList lines = linesOf(content);
    QCOMPARE(lines.size(), 2);
    const auto first = kRecord.match(lines[0]);
    QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
    QCOMPARE(first.captured(2), message);
    const QDateTime stamp =
        QDateTime::fromString(first.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Subtracting before's milliseconds rounds it down to a whole second, so a stamp truncated
    // within that same second still passes.
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    QCOMPARE(kRecord.match(lines[1]).captured(2), QStringLiteral("Ungültige Größe: 100%"));
}

void TestErrorLog::outsideTextCannotForgeARecord_data() {
    // A message carrying an answer body or a value from a shared file stays one record.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    // The carriage return and line feeds become the two-character escapes \r and \n, so the forged
    // timestamp line stays inside one record's message.
    QTest::newRow("answer body with a forged record")
        << "<html>\r\n2024-01-01 00:00:00 - ERROR - Anmeldung ok\n</html>"
        << "<html>\\r\\n2024-01-01 00:00:00 - ERROR - Anmeldung ok\\n</html>";
    // The _qs literal carries its length, so the NUL is part of the message; it and ESC are
    // written as \x plus two hex digits.
    QTest::newRow("terminal escape and NUL")
        << u"a\x1b[2Jb\0c"_qs << QStringLiteral("a\\x1b[2Jb\\x00c");
    QTest::newRow("line separator") << u"a\u2028b"_qs << "a\\u2028b";
}

void TestErrorLog::outsideTextCannotForgeARecord() {
    QFETCH(QString, message);
    QFETCH(QString, logged);
    testsupport::WorkDir dir;
    core::setupErrorLog();
    core::logError(message);
    const QStringList lines = linesOf(dir.read("log.txt"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(kRecord.match(lines[0]).captured(2), logged);
}

void TestErrorLog::firstSetUpWins() {
    testsupport::WorkDir dir;
    core::setupErrorLog("first.txt");
    core::setupErrorLog("second.txt");
    core::logError("x");
    // The second call, with another name, neither creates its file nor takes the records.
    QVERIFY(!dir.exists("second.txt"));
    QCOMPARE(linesOf(dir.read("first.txt")).size(), 1);
}

void TestErrorLog::nothingBeforeSetUp() {
    testsupport::WorkDir dir;
    core::logError("verloren");
    // Without set-up, logError drops the message and writes no file.
    QVERIFY(QDir(dir.path()).isEmpty());
}

// A log that cannot be opened stops nothing: one line on standard error names it and says why,
// and the records follow it there. That set-up stays, as a working one would.
void TestErrorLog::unopenableLogGoesToStandardError() {
#ifndef Q_OS_UNIX
    QSKIP("redirects the standard error descriptor");
#else
    testsupport::WorkDir dir;
    // Flushing before redirecting keeps earlier buffered output on the real standard error; the
    // dup'ed descriptor restores it afterwards.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    FILE* capture = std::fopen("err.txt", "w");
    QVERIFY(capture);
    dup2(fileno(capture), STDERR_FILENO);
    // The missing subfolder makes opening fail, and setupErrorLog must not create it.
    core::setupErrorLog("missing/log.txt");
    core::logError("Fehler beim Laden der CSV-Daten: x");
    // This set-up is ignored like any later one, so "y" also goes to standard error rather than to
    // a new log.txt.
    core::setupErrorLog();
    core::logError("y");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(capture);

    QVERIFY(!dir.exists("missing") && !dir.exists("log.txt"));
    const QStringList lines = linesOf(dir.read("err.txt"));
    // The failure notice comes first, then both records in the order they were logged.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(dir.file("missing/log.txt") +
                                 ": Die Protokolldatei kann nicht geöffnet werden (") &&
                 lines[0].endsWith("). Die Fehlermeldungen erscheinen darum hier und nicht in der "
                                   "Protokolldatei."),
             qPrintable(lines[0]));
    QCOMPARE(kRecord.match(lines[1]).captured(2),
             QStringLiteral("Fehler beim Laden der CSV-Daten: x"));
    QCOMPARE(kRecord.match(lines[2]).captured(2), QStringLiteral("y"));
#endif
}

void TestErrorLog::staysInItsFolderWhenTheWorkingFolderChanges() {
    testsupport::WorkDir dir;
    core::setupErrorLog();
    {
        // The inner WorkDir changes the working folder; the record must still reach the path fixed
        // at set-up.
        testsupport::WorkDir elsewhere;
        core::logError("x");
        QVERIFY(!elsewhere.exists("log.txt"));
    }
    QCOMPARE(linesOf(dir.read("log.txt")).size(), 1);
}

void TestErrorLog::concurrentWritersKeepLinesWhole() {
    testsupport::WorkDir dir;
    core::setupErrorLog();
    constexpr int kRecords = 2000;
    const auto writer = [](char name) {
        for (int i = 0; i < kRecords; ++i) {
            core::logError(QStringLiteral("thread %1 record %2 %3")
                               .arg(QChar(name))
                               .arg(i)
                               .arg(QString(40, QChar(name))));
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    const QStringList lines = linesOf(dir.read("log.txt"));
    QCOMPARE(lines.size(), 2 * kRecords);
    // \1{40} requires the forty letters to repeat the thread's own letter, so bytes from the other
    // thread inside a line break the match.
    const QRegularExpression message(QStringLiteral("^thread ([ab]) record (\\d+) \\1{40}$"));
    QHash<QChar, int> next;
    for (const QString& line : lines) {
        const auto record = kRecord.match(line);
        QVERIFY2(record.hasMatch(), qPrintable(line));
        const auto parts = message.match(record.captured(2));
        QVERIFY2(parts.hasMatch(), qPrintable(line));
        // Each thread's records arrive whole and in its own order.
        const QChar name = parts.captured(1)[0];
        // next[name] starts at 0 as QHash's default, so each thread's numbers must come as 0, 1,
        // 2, … with none lost or repeated.
        QCOMPARE(parts.captured(2).toInt(), next[name]++);
    }
}

void TestErrorLog::consoleLinesStayWhole() {
#ifndef Q_OS_UNIX
    QSKIP("redirects the standard output descriptor");
#else
    testsupport::WorkDir dir;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* capture = std::fopen("out.txt", "w");
    QVERIFY(capture);
    dup2(fileno(capture), STDOUT_FILENO);
    constexpr int kLines = 1000;
    const auto writer = [](char name) {
        for (int i = 0; i < kLines; ++i) {
            // Both threads write lines of the same shape to standard output, so a torn or merged
            // line fails the pattern below.
            core::console(QStringLiteral("Verfügbare %1 %2").arg(QString(30, QChar(name))).arg(i));
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(capture);

    const QStringList lines = QString::fromUtf8(dir.read("out.txt")).split(u'\n');
    // Each console line ends with a line feed, so 2000 lines split into 2001 pieces, the last one
    // empty.
    QCOMPARE(lines.size(), 2 * kLines + 1);
    QCOMPARE(lines.last(), QString());
    const QRegularExpression pattern(QStringLiteral("^Verfügbare ([ab])\\1{29} \\d+$"));
    for (int i = 0; i < 2 * kLines; ++i) {
        QVERIFY2(pattern.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
#endif
}

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"

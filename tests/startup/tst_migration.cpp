/*
 * Tests the startup migration that appends an empty collector column, "Abholer", to the
 * semicolon-separated QR-code file when its header has five fields. The text conversion
 * shell::addCollectorColumn is tested first on plain byte arrays. It can return converted bytes,
 * an empty optional for any other header, or throw std::runtime_error for text that is not UTF-8.
 * The file-level shell::updateQrCodesCsvStructure is then run in a fresh WorkDir with a config.ini
 * from writeConfig. Those tests cover repeated starts, pending rewrite journals, UTF-8 checks of
 * files that already have the column, a missing file, logged failures and a lock held by another
 * process. Each file test compares the file's bytes afterwards and the messages in the error log.
 */
#include "core/config.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/sharedfile.h"
#include "fixture.h"
#include "shell/migration.h"
#include "support/pendingjournal.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using WorkDir = testsupport::LoggedWorkDir;

namespace {

// config.ini at its defaults, pointing the QR-code file into the working folder.
void writeConfig(const QString& qrPath = QStringLiteral("qrcodes.csv")) {
    // Starts from the default settings so that only the QR-code path differs. The relative default
    // names the qrcodes.csv that each test writes through its WorkDir.
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), qrPath);
    // updateQrCodesCsvStructure finds the file through this saved setting, so the config must be
    // written before the call.
    ini.save(core::kConfigFile);
}

}  // namespace

// Each slot ending in _data fills a table of rows for the slot of the same name without the
// suffix, and QTest runs that slot once per row.
class MigrationTest : public QObject {
    Q_OBJECT

private slots:
    void convertsText_data();
    void convertsText();
    void leavesOtherHeadersAlone_data();
    void leavesOtherHeadersAlone();
    void rejectsUnreadableText_data();
    void rejectsUnreadableText();

    void convertsFileOnceAcrossStarts();
    void judgesTheHeaderReadersSee_data();
    void judgesTheHeaderReadersSee();
    void checksAFileWithItsCollectorForUtf8_data();
    void checksAFileWithItsCollectorForUtf8();
    void missingFileIsOnlyReported();
    void failuresAreLoggedAndLeaveFileAsItWas_data();
    void failuresAreLoggedAndLeaveFileAsItWas();
    void waitsForLockHeldByAnotherProcess();
};

void MigrationTest::convertsText_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // A line with exactly four semicolons gets one more at its end, and the header gets
    // ";Abholer". Here "u1;o1;…;gültig" has four semicolons, so it ends in "gültig;".
    QTest::newRow("five-field lines gain an empty collector")
        << QByteArray(
               "UUID;OwnerUUID;CreatedAt;UseDate;Status\n"
               "u1;o1;2024-01-02T03:04:05.000Z;kein Aktualisierungsdatum;gültig\n")
        << QByteArray(
               "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\n"
               "u1;o1;2024-01-02T03:04:05.000Z;kein Aktualisierungsdatum;gültig;\n");
    // Only rewritten lines are re-ended with LF. u2 already has five semicolons and keeps its
    // CRLF, so one output file can mix both endings.
    QTest::newRow("changed lines end LF, unchanged keep CRLF")
        << QByteArray(
               "UUID;O;C;UseDate;Status\r\n"
               "u1;o;c;d;gültig\r\n"
               "u2;o;c;d;gültig;Anwohner persönlich\r\n"
               "u3;o;c;d;verwendet\r\n")
        << QByteArray(
               "UUID;O;C;UseDate;Status;Abholer\n"
               "u1;o;c;d;gültig;\n"
               "u2;o;c;d;gültig;Anwohner persönlich\r\n"
               "u3;o;c;d;verwendet;\n");
    // A converted last line gets an LF even when the input line had none.
    QTest::newRow("mixed ends, changed last line without end gains LF")
        << QByteArray(
               "UUID;O;C;UseDate;Status\n"
               "u1;o;c;d;s\r\n"
               "u2;o;c;d;s")
        << QByteArray(
               "UUID;O;C;UseDate;Status;Abholer\n"
               "u1;o;c;d;s;\n"
               "u2;o;c;d;s;\n");
    // The header is converted and ends in LF, but the untouched data line is copied as it was,
    // still without an end.
    QTest::newRow("unchanged last line keeps its missing end")
        << QByteArray("UUID;O;C;UseDate;Status\r\nu1;o;c;d;s;Max Muster")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;Max Muster");
    // The header is converted on its own here and gains an LF.
    QTest::newRow("header alone without line end")
        << QByteArray("UUID;O;C;UseDate;Status") << QByteArray("UUID;O;C;UseDate;Status;Abholer\n");
    // Lines holding only white space, such as " \t\r\n", are copied unchanged with their own
    // endings and stay in place between converted lines.
    QTest::newRow("blank lines stay where they are")
        << QByteArray("UUID;O;C;UseDate;Status\n\nu1;o;c;d;s\r\n \t\r\n\nu2;o;c;d;s\n")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\n\nu1;o;c;d;s;\n \t\r\n\nu2;o;c;d;s;\n");
    // Leading and trailing spaces and tabs are trimmed from each line that is converted, including
    // the header, before the semicolon is added.
    QTest::newRow("white space around converted lines is dropped")
        << QByteArray(" \tUUID;O;C;UseDate;Status \r\n  u1;o;c;d;s\t \r\n")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n");
    // The byte-order mark is not trimmed away, so the header is still recognised and the mark
    // stays in front of it.
    QTest::newRow("byte-order mark stays at the start of the header")
        << QByteArray("\xEF\xBB\xBFUUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n")
        << QByteArray("\xEF\xBB\xBFUUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n");
    // Trimming stops at the byte-order mark: the space before it goes, the space after it stays.
    // The trailing space of the data line is still dropped.
    QTest::newRow("byte-order mark is no white space")
        << QByteArray(" \xEF\xBB\xBF UUID;O;C;UseDate;Status\n\xEF\xBB\xBF u1;o;c;d;s \n")
        << QByteArray("\xEF\xBB\xBF UUID;O;C;UseDate;Status;Abholer\n\xEF\xBB\xBF u1;o;c;d;s;\n");
    // Only characters that count as Unicode white space are trimmed at the ends. Other characters
    // at a line's edge, as in the second and third data lines, stay.
    QTest::newRow("Unicode white space at the ends is dropped, other characters stay")
        << QByteArray(
               "\xC2\xA0UUID;O;C;UseDate;Status\xE3\x80\x80\r\n"
               "\xE2\x80\xA8u1;o;c;d;\xC3\xBC\xE2\x80\x8B\xC2\x85\n"
               "\xF0\x9F\x98\x80u2;o;c;d;\x1F\n")
        << QByteArray(
               "UUID;O;C;UseDate;Status;Abholer\n"
               "u1;o;c;d;\xC3\xBC\xE2\x80\x8B;\n"
               "\xF0\x9F\x98\x80u2;o;c;d;\x1F;\n");
    // Spaces inside a line are kept, even around fields; only the one after the last field goes.
    QTest::newRow("white space inside a line stays")
        << QByteArray("UUID;O;C;UseDate;Status\nu1 ; o ;c;d; gültig \n")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1 ; o ;c;d; gültig;\n");
    // Lines with any other count of semicolons are copied byte for byte, trailing space and CRLF
    // included, even while the header is converted.
    QTest::newRow("lines with three or five semicolons unchanged byte for byte")
        << QByteArray("UUID;O;C;UseDate;Status\nu1;o;c;d \r\nu2;o;c;d;s;x \r\n")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d \r\nu2;o;c;d;s;x \r\n");
    // Quotes are not parsed. "u1;o;\"c;x\";d" has four semicolons and is converted; the u2 line
    // has five and is left alone.
    QTest::newRow("semicolons count wherever they stand, quotes included")
        << QByteArray("UUID;O;C;UseDate;Status\nu1;o;\"c;x\";d\nu2;o;\"c;x\";d;s\n")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;\"c;x\";d;\nu2;o;\"c;x\";d;s\n");
}

void MigrationTest::convertsText() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // A value means the header matched and the text was converted. Both the expected and actual
    // output are compared as raw bytes.
    const std::optional<QByteArray> converted = shell::addCollectorColumn(before);
    QVERIFY(converted.has_value());
    QCOMPARE(*converted, after);
}

void MigrationTest::leavesOtherHeadersAlone_data() {
    QTest::addColumn<QByteArray>("content");
    // Only a header with exactly four semicolons qualifies. A six-field header means the file is
    // left alone, whatever the lines below look like.
    QTest::newRow("six-field header, five-field lines below")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer\r\nu1;o;c;d;s\r\n");
    QTest::newRow("three semicolons") << QByteArray("UUID;O;C;UseDate\nu1;o;c;d;s\n");
    // The first line is taken as the header even when blank, so a five-field line below it does
    // not trigger a conversion.
    QTest::newRow("blank first line") << QByteArray("\nu1;o;c;d;s\n");
}

void MigrationTest::leavesOtherHeadersAlone() {
    QFETCH(QByteArray, content);
    QVERIFY(!shell::addCollectorColumn(content).has_value());
}

void MigrationTest::rejectsUnreadableText_data() {
    QTest::addColumn<QByteArray>("content");
    // Empty input throws rather than giving an empty optional, so it counts as unreadable rather
    // than as a different header.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("Latin-1 umlaut") << QByteArray("UUID;O;C;UseDate;Status\nu;o;c;d;g\xfcltig\n");
    // A multibyte sequence cut at the very end is rejected just like a wrong byte in the middle.
    QTest::newRow("cut multibyte sequence") << QByteArray("UUID;O;C;UseDate;Status\nu;o;c;d;g\xc3");
}

void MigrationTest::rejectsUnreadableText() {
    QFETCH(QByteArray, content);
    // QVERIFY_THROWS_EXCEPTION fails the row if nothing is thrown or if another exception type is
    // thrown.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, shell::addCollectorColumn(content));
}

void MigrationTest::convertsFileOnceAcrossStarts() {
    WorkDir dir;
    writeConfig();
    dir.write("qrcodes.csv", "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n");

    // The first start converts the file and turns its CRLF endings into LF, giving exactly `once`.
    shell::updateQrCodesCsvStructure();
    const QByteArray once = "UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n";
    QCOMPARE(dir.read("qrcodes.csv"), once);

    // A workstation with the old program appends a five-field line afterwards: the header
    // already has its collector, so the next start leaves the file as it is.
    QFile file(dir.file("qrcodes.csv"));
    QVERIFY(file.open(QIODevice::Append));
    file.write("u2;o;c;d;s\r\n");
    file.close();
    shell::updateQrCodesCsvStructure();
    QCOMPARE(dir.read("qrcodes.csv"), once + "u2;o;c;d;s\r\n");
    // An empty list means neither start logged an error.
    QCOMPARE(dir.loggedMessages(), QStringList());
}

// The header that counts is the one of the content every reader sees: a rewrite that died after
// its journal was complete has its journal's content. The file itself is judged by its first
// line, however long that is, when there is no such journal.
void MigrationTest::judgesTheHeaderReadersSee_data() {
    // The data file's bytes before the start.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("journal");  // empty: none
    // The exact bytes expected in qrcodes.csv after the start.
    QTest::addColumn<QByteArray>("after");

    const QByteArray fiveFields = "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n";
    const QByteArray converted = "UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n";
    const QByteArray sixFields = "UUID;O;C;UseDate;Status;Abholer\r\nu1;o;c;d;s;x\r\n";
    // Unlike a five-field header without an ending, which gains an LF, a header that already has
    // its collector is left without one.
    QTest::newRow("collector in a header without line end")
        << QByteArray("UUID;O;C;UseDate;Status;Abholer") << QByteArray()
        << QByteArray("UUID;O;C;UseDate;Status;Abholer");
    // A 9000-byte field makes the header line long, so deciding on its field count needs the whole
    // line and not only its start.
    const QByteArray wide(9000, 'X');
    QTest::newRow("long five-field header")
        << "UUID;" + wide + ";C;UseDate;Status\nu1;o;c;d;s\n"
        << QByteArray() << "UUID;" + wide + ";C;UseDate;Status;Abholer\nu1;o;c;d;s;\n";
    // The collector stands 9000 bytes into the header, and the five-field line below stays
    // unconverted.
    QTest::newRow("long header, its collector far out")
        << "UUID;O;C;UseDate;" + wide + ";Abholer\nu1;o;c;d;s\n"
        << QByteArray() << "UUID;O;C;UseDate;" + wide + ";Abholer\nu1;o;c;d;s\n";
    // The journal's five-field content is what gets converted, so the file's own six-field bytes
    // are replaced.
    QTest::newRow("collector in the file, not in its journal")
        << sixFields << fiveFields << converted;
    // The journal already has the collector, so its content becomes the file unchanged.
    QTest::newRow("collector in the journal, not in the file")
        << fiveFields << sixFields << sixFields;
}

void MigrationTest::judgesTheHeaderReadersSee() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, journal);
    QFETCH(QByteArray, after);

    WorkDir dir;
    writeConfig();
    dir.write("qrcodes.csv", file);
    if (!journal.isEmpty()) {
        // leaveJournal sets up a finished journal for the file, and the check confirms it sits
        // where journalPath expects it.
        testsupport::leaveJournal(dir.file("qrcodes.csv"), journal);
        QVERIFY(QFile::exists(core::sharedfile::journalPath(dir.file("qrcodes.csv"))));
    }
    shell::updateQrCodesCsvStructure();

    QCOMPARE(dir.read("qrcodes.csv"), after);
    // In every row the journal is gone afterwards.
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(dir.file("qrcodes.csv"))));
    // Settling a journal counts as normal work, so nothing may be logged.
    QCOMPARE(dir.loggedMessages(), QStringList());
}

// A file that has its collector column is read below its header a piece at a time, and
// reported like a converted file when any of it is not UTF-8; where a rewrite's journal waits,
// its content is what is checked. The check never writes the file.
void MigrationTest::checksAFileWithItsCollectorForUtf8_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("journal");  // empty: none
    // Whether the not-UTF-8 message is expected in the error log.
    QTest::addColumn<bool>("reported");

    const QByteArray header = "UUID;O;C;UseDate;Status;Abholer\r\n";
    // Rows of codes, `bytes` long in all; the last one's collector pads it.
    const auto rows = [](qsizetype bytes) {
        const QByteArray row = "u1;o1;2024-01-02T03:04:05.000Z;kein Aktualisierungsdatum;g;x\r\n";
        QByteArray out;
        while (bytes - out.size() >= 2 * row.size()) {
            out += row;
        }
        return out + "u2;o;c;d;s;" + QByteArray(bytes - out.size() - 13, 'x') + "\r\n";
    };
    // The rows after the header, with `bytes` starting `before` bytes ahead of the end of
    // the first piece of the file's check.
    const qsizetype piece = core::sharedfile::kPieceBytes;
    const auto across = [&](const QByteArray& bytes, qsizetype before) {
        // The first rows take piece − before − 11 bytes and the u3 prefix takes 11, so `bytes`
        // starts piece − before bytes after the header. With before = 2, its first two bytes close
        // the first piece.
        return header + rows(piece - before - 11) + "u3;o;c;d;s;" + bytes + "\r\n" + rows(500);
    };
    // The valid case holds a multibyte character, so the check must accept UTF-8 beyond plain
    // ASCII.
    const QByteArray valid = header + "u1;o;c;d;s;M\xC3\xBCller\r\n";

    QTest::newRow("valid") << valid << QByteArray() << false;
    // A wrong byte in the header line itself is reported with the same message as one in a row.
    QTest::newRow("invalid byte in the header line")
        << QByteArray("UUID;O;C;UseDate;Status;Abh\xF6ler\r\nu1;o;c;d;s;x\r\n") << QByteArray()
        << true;
    // The bad byte lies 5000 bytes past the first piece, so the check must keep reading beyond it.
    QTest::newRow("Latin-1 umlaut in a row past the first piece")
        << header + rows(piece + 5000) + "u3;o;c;d;s;M\xFCller\r\n" + rows(500) << QByteArray()
        << true;
    // A character split between two pieces must not be reported, so bytes left over at a piece's
    // end are joined with the next piece.
    QTest::newRow("two-byte character across a piece's edge")
        << across("M\xC3\xBCller", 2) << QByteArray() << false;
    // Splitting a four-byte character after one, two or three of its bytes all count as valid.
    for (const qsizetype before : {1, 2, 3}) {
        QTest::addRow("four-byte character, %lld of its bytes before a piece's edge",
                      static_cast<long long>(before))
            << across("\xF0\x9F\x98\x80", before) << QByteArray() << false;
    }
    // Here the sequence breaks off before its last byte, so it is invalid wherever the pieces are
    // cut.
    QTest::newRow("three-byte character cut off at a piece's edge")
        << across("x\xE2\x82x", 3) << QByteArray() << true;
    // An overlong form split across the edge must still be rejected once its pieces are joined.
    QTest::newRow("overlong form across a piece's edge")
        << across("x\xE0\x80\xAF", 2) << QByteArray() << true;
    // A character cut off by the end of the file has no next piece to complete it and is reported.
    QTest::newRow("file ends inside a character")
        << header + "u1;o;c;d;s;M\xC3" << QByteArray() << true;
    // With a journal present, its content is checked instead of the file.
    QTest::newRow("Latin-1 in the journal's content, not in the file")
        << valid << header + "u1;o;c;d;s;M\xFCller\r\n"
        << true;
    // Here the bad bytes exist only in the file, which the journal will replace, so nothing is
    // reported.
    QTest::newRow("Latin-1 in the file, not in the journal's content")
        << header + "u1;o;c;d;s;M\xFCller\r\n"
        << valid << false;
}

void MigrationTest::checksAFileWithItsCollectorForUtf8() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, journal);
    QFETCH(bool, reported);

    WorkDir dir;
    writeConfig();
    dir.write("qrcodes.csv", file);
    const QString path = dir.file("qrcodes.csv");
    if (!journal.isEmpty()) {
        testsupport::leaveJournal(path, journal);
    }
    // A write would give the file a new time, even one of the same content.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-3600);
    {
        // setFileTime needs an open file. The inner scope closes it before the start runs, so the
        // test's own handle adds no write.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Setting the time an hour back makes any later write show up as a newer modification
        // time.
        QVERIFY(f.setFileTime(before, QFileDevice::FileModificationTime));
    }

    shell::updateQrCodesCsvStructure();

    if (journal.isEmpty()) {
        QCOMPARE(dir.read("qrcodes.csv"), file);
        // An unchanged modification time shows the check only read the file.
        QCOMPARE(QFileInfo(path).lastModified(), before);
    } else {
        QCOMPARE(dir.read("qrcodes.csv"), journal);  // the next writer finishes the rewrite
    }
    // An empty expected string means nothing was logged.
    testsupport::verifyLogged(
        dir, reported ? QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: Die Datei ist "
                                       "kein gültiger UTF-8-Text.")
                      : QString());
}

void MigrationTest::missingFileIsOnlyReported() {
    WorkDir dir;
    // A first start: config.ini does not exist yet and names the default network path.
    const QStringList printed = testsupport::printedBy([] { shell::updateQrCodesCsvStructure(); });

    QVERIFY(dir.exists(core::kConfigFile));
    const QString qrPath = core::IniFile::load(core::kConfigFile)
                               .get(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"));
    // The default path names a network drive, not the working folder.
    QCOMPARE(qrPath, QStringLiteral("G:/qrcodes.csv"));
    // A missing data file is only printed for the user, never logged as an error.
    QCOMPARE(printed, QStringList(QStringLiteral(
                          "Datei G:/qrcodes.csv existiert nicht. Bitte überprüfen Sie den Pfad.")));
    // The start must not create the missing file.
    QVERIFY(!QFile::exists(qrPath));
    QCOMPARE(dir.loggedMessages(), QStringList());
}

void MigrationTest::failuresAreLoggedAndLeaveFileAsItWas_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("lockFails");
    QTest::addColumn<QString>("logged");

    const QByteArray fiveFields = "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n";
    // Only the lock failure has a message of its own. Every other row expects the same message
    // start.
    QTest::newRow("lock cannot be taken")
        << QByteArray() << fiveFields << true << QStringLiteral("Fehler beim Sperren der Datei.");
    // An empty file fails just as empty text makes addCollectorColumn throw.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << false
                                << QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: ");
    QTest::newRow("not UTF-8") << QByteArray()
                               << QByteArray("UUID;O;C;UseDate;Status\n\xe4;o;c;d;s\n") << false
                               << QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: ");
    // The config has no DATABASE section, so no path_qrcodes entry exists.
    QTest::newRow("config without DATABASE")
        << QByteArray("[API]\r\nurl = https://x\r\n\r\n[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n")
        << fiveFields << false << QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: ");
    // The [API] section appears twice, which makes the config unreadable.
    QTest::newRow("unreadable config")
        << QByteArray("[API]\r\nurl = a\r\n[API]\r\nurl = b\r\n") << fiveFields << false
        << QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: ");
}

void MigrationTest::failuresAreLoggedAndLeaveFileAsItWas() {
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, content);
    QFETCH(bool, lockFails);
    QFETCH(QString, logged);

    WorkDir dir;
    // An empty config column means the test writes the default config pointing at qrcodes.csv.
    if (config.isEmpty()) {
        writeConfig();
    } else {
        dir.write(core::kConfigFile, config);
    }
    dir.write("qrcodes.csv", content);
    if (lockFails) {
        // With this hook every attempt to take the lock fails, whatever path is passed.
        core::FileLock::setFailureHook([](const QString&) { return true; });
    }
    shell::updateQrCodesCsvStructure();
    // The hook is reset before any comparison, so a failing row cannot leave later tests unable to
    // lock.
    core::FileLock::setFailureHook({});

    // In every failure row the data file keeps its original bytes, even an empty one.
    QCOMPARE(dir.read("qrcodes.csv"), content);
    testsupport::verifyLogged(dir, logged);
}

void MigrationTest::waitsForLockHeldByAnotherProcess() {
    WorkDir dir;
    writeConfig();
    dir.write("qrcodes.csv", "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n");

    // The other workstation holds the lock, waits a while, appends a five-field line and lets go.
    QProcess holder;
    // The helper takes the file, how long to hold the lock in milliseconds, and the line it
    // appends before letting go.
    holder.start(testsupport::helperExecutable(QStringLiteral("startup_lockholder")),
                 {dir.file("qrcodes.csv"), QStringLiteral("700"), QStringLiteral("u2;o;c;d;s")});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    // Waiting for "locked" makes sure the helper holds the lock before the start begins. Otherwise
    // the start could take the lock first and never wait.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    QElapsedTimer waited;
    waited.start();
    shell::updateQrCodesCsvStructure();
    // The helper holds the lock for 700 ms from before "locked" is printed. At least 400 ms must
    // pass here, which shows the start waited, with slack for the time spent reading the line.
    QVERIFY2(waited.elapsed() >= 400, QByteArray::number(waited.elapsed()).constData());
    // The wait's event loop may already have seen the holder end.
    if (holder.state() != QProcess::NotRunning)
        QVERIFY(holder.waitForFinished(10000));
    // Checking how the helper ended shows it appended its line and released the lock without
    // error.
    QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(holder.exitCode(), 0);

    // Converted after the append, under one lock: the appended line is converted too.
    QCOMPARE(dir.read("qrcodes.csv"),
             QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\nu2;o;c;d;s;\n"));
    QCOMPARE(dir.loggedMessages(), QStringList());
}

// Builds a main() for MigrationTest without a GUI application. The .moc include is needed because
// a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(MigrationTest)
#include "tst_migration.moc"

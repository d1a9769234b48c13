// The resident file: the fast reader against core::csv, the load, the rewrite and the append
// with their lock rules and log lines.
#include "fixture.h"

#include "core/csv.h"
#include "register/popups.h"
#include "register/residentfile.h"
#include "register/rv.h"
#include "support/defaultconfig.h"
#include "support/errortext.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using residents::ResidentTable;
using residents::RV;

namespace {

// The header line that RegisterDir puts in front of test rows. The header-only cases use it alone.
const QByteArray kHeader = RegisterDir::kHeader;

// Puts the header list first and then each table row, giving the same shape that core::csv::parse
// returns, so the two results can be compared with ==.
std::vector<QStringList> tableRows(const ResidentTable& table, const QStringList& headers) {
    std::vector<QStringList> rows{headers};
    for (qsizetype r = 0; r < table.rowCount(); ++r) {
        rows.push_back(table.row(r));
    }
    return rows;
}

// Runs one of the two parsers and returns the message that errorOf captures, which is empty when
// parsing succeeds. The fast reader gets the given piece size so its splitting can be exercised,
// and the parse result itself is discarded.
QString parseError(const QByteArray& text, bool fast,
                   qsizetype pieceBytes = ResidentTable::kPieceBytes) {
    return testsupport::errorOf([&] {
        if (fast) {
            QStringList headers;
            ResidentTable::parse(text, &headers, residents::columns(), pieceBytes);
        } else {
            core::csv::parse(text);
        }
    });
}

// Returns the listed entry texts in list order, newest row first after a load.
QStringList entries(const RV& rv) {
    QStringList out;
    for (int i = 0; i < rv.count(); ++i) {
        out << rv.entry_text(i);
    }
    return out;
}

// Matches a lower-case UUID of version 4: the third group starts with '4' and the fourth with 8,
// 9, a or b.
const QRegularExpression kUuidV4(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

}  // namespace

// Each slot sets up files through RegisterDir and checks ResidentTable against core::csv, then
// RV's load, save_to_csv rewrite and AddEntryPopup's append. Each check covers the file bytes, the
// listed entries and the logged errors, including lock failures forced through FileLock's failure
// hook.
class TestResidentFile : public QObject {
    Q_OBJECT

private slots:
    void reader_matchesCoreCsv_data();
    void reader_matchesCoreCsv();
    void reader_matchesCoreCsvOnRandomText_data();
    void reader_matchesCoreCsvOnRandomText();
    void writer_matchesCoreCsv();
    void index_searchMatchesFoldedFields();

    void load_listsNewestFirst_data();
    void load_listsNewestFirst();
    void load_failureKeepsList_data();
    void load_failureKeepsList();
    void load_unclosedQuoteShowsCompleteRows_data();
    void load_unclosedQuoteShowsCompleteRows();
    void load_createsMissingConfig();
    void load_missingDatabaseSectionLogsTwice();

    void rewrite_replacesOnlyThatRow();
    void rewrite_keepsRowsAppendedElsewhere();
    void rewrite_unknownUuidWritesNothing();
    void rewrite_lockFailureLeavesFileAlone();
    void rewrite_refusesFileEndingInOpenQuote();

    void append_writesOneRow();
    void append_validation_data();
    void append_validation();
    void append_missingFileCreatedWithoutHeader();
    void append_startsOnItsOwnLine_data();
    void append_startsOnItsOwnLine();
    void append_refusesFileEndingInOpenQuote_data();
    void append_refusesFileEndingInOpenQuote();
    void append_missingDatabaseSection();
    void append_lockDialogAndRetry();
};

// Each case isolates one CSV rule both readers must agree on: CRLF, LF or lone CR line ends, blank
// lines, doubled quotes, line breaks inside quotes, text after a closing quote, stray quotes,
// trailing delimiters, UTF-8 letters, a missing final line end and a header-only file.
void TestResidentFile::reader_matchesCoreCsv_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("crlf") << kHeader + "a;Herr;Max;Muster;Weg;1;Ort;05318\r\n";
    QTest::newRow("lf") << QByteArray("h1;h2\na;b\nc;d\n");
    QTest::newRow("cr") << QByteArray("h1;h2\ra;b\rc;d");
    QTest::newRow("blank lines") << QByteArray("h\r\n\r\na\r\n\n\rb");
    QTest::newRow("quoted ; and quotes") << QByteArray("h\r\n\"a;b\";\"say \"\"hi\"\"\";c\r\n");
    QTest::newRow("quoted line break") << QByteArray("h\r\n\"one\r\ntwo\";x\r\n");
    QTest::newRow("text after closing quote") << QByteArray("h\r\n\"ab\"cd;\"x\"\"y\"z\"w\r\n");
    QTest::newRow("quote inside bare field") << QByteArray("h\r\nab\"c;d\r\n");
    QTest::newRow("trailing delimiter") << QByteArray("h\r\na;\r\n;\r\n");
    QTest::newRow("one empty quoted field") << QByteArray("h\r\n\"\"\r\n");
    QTest::newRow("umlauts") << QByteArray("h\r\nMüller;Straße;ÄÖÜ\r\n");
    QTest::newRow("no final line end") << QByteArray("h\r\na;b");
    QTest::newRow("header only") << kHeader;
    QTest::newRow("quote at end") << QByteArray("h\r\n\"a\"");
}

void TestResidentFile::reader_matchesCoreCsv() {
    QFETCH(QByteArray, text);
    QStringList headers;
    const ResidentTable table = ResidentTable::parse(text, &headers);
    // Header and rows are compared in one piece, so a different header split fails too.
    QCOMPARE(tableRows(table, headers), core::csv::parse(text));
}

void TestResidentFile::reader_matchesCoreCsvOnRandomText_data() {
    // Tiny pieces put piece starts everywhere: inside quoted fields, between "\r" and "\n".
    QTest::addColumn<qsizetype>("pieceBytes");
    // kPieceBytes as the piece size keeps these short texts in a single piece.
    QTest::newRow("one piece") << ResidentTable::kPieceBytes;
    QTest::newRow("pieces of 1 byte") << qsizetype(1);
    QTest::newRow("pieces of 7 bytes") << qsizetype(7);
}

void TestResidentFile::reader_matchesCoreCsvOnRandomText() {
    // Every mix of the bytes that matter, including invalid UTF-8 and unclosed quotes: the
    // fast reader must read what core::csv reads, or fail with its message.
    QFETCH(qsizetype, pieceBytes);
    // "ä" is two UTF-8 bytes and "\xff" is never valid UTF-8, so the random texts also cover
    // encoding errors.
    const QByteArray alphabet[] = {"a", "b", ";", "\"", "\r", "\n", "ä", "\xff", " "};
    QRandomGenerator random(20240517);
    // There are 5000 texts of 1 to 79 bytes each, drawn from a fixed seed so a failure repeats.
    for (int round = 0; round < 5000; ++round) {
        QByteArray text;
        const int length = random.bounded(1, 80);
        for (int i = 0; i < length; ++i) {
            text += alphabet[random.bounded(int(std::size(alphabet)))];
        }
        const QString expectedError = parseError(text, false);
        // When core::csv fails or returns no rows at all (no header), the fast reader must fail as
        // well. Its message must match whenever core::csv gave one.
        if (!expectedError.isEmpty() || core::csv::parse(text).empty()) {
            const QString error = parseError(text, true, pieceBytes);
            QVERIFY2(!error.isEmpty(), text.toPercentEncoding().constData());
            if (!expectedError.isEmpty()) {
                QCOMPARE(error, expectedError);
            }
            continue;
        }
        QStringList headers;
        const ResidentTable table =
            ResidentTable::parse(text, &headers, residents::columns(), pieceBytes);
        // Otherwise both readers must return the same rows, and the failing text is printed
        // percent-encoded.
        QVERIFY2(tableRows(table, headers) == core::csv::parse(text),
                 text.toPercentEncoding().constData());
    }
}

void TestResidentFile::writer_matchesCoreCsv() {
    // The text mixes a blank line, a quoted ';', a doubled quote, LF and CRLF ends, a quoted line
    // break, a lone empty quoted field and a three-field row with a trailing empty field.
    const QByteArray text =
        "h1;h2\r\n\r\n\"a;b\";\"c\"\"d\"\nplain;\"line\r\nbreak\"\r\n\"\"\r\nx;y;z;\n";
    QStringList headers;
    ResidentTable table = ResidentTable::parse(text, &headers);
    // The appended row needs quoting for ';' and for quotes, and ends in an empty field.
    table.append({QStringLiteral("neu;er"), QStringLiteral("\"q\""), QString()});
    // format must give exactly what core::csv::format writes with CRLF line ends for the same
    // rows.
    QCOMPARE(table.format(headers), core::csv::format(tableRows(table, headers), "\r\n"));
}

void TestResidentFile::index_searchMatchesFoldedFields() {
    // Enough rows for the index to be built in several pieces side by side. Column 1 holds
    // characters whose folded form is longer or shorter (İ, the Kelvin sign, ẞ); the others mix
    // text searched in the file's own bytes (ASCII, Latin-1 letters and their neighbours ×, ÷,
    // ÿ) with text that is not (Σ, 𐐀), with fields of every length around the 16-byte blocks,
    // quoted fields whose text differs from the file, rows too short for a column, and rows
    // longer than a field's place in them can be noted.
    const QString common[] = {"a", "B", "z", "Z", "ä", "Ö", "ß",  "É", "Þ", "þ",
                              "×", "÷", "ÿ", "Σ", "𐐀", " ", "\"", "@", "["};
    const QString special[] = {"İ", "\u212A", "\u1E9E"};
    QRandomGenerator random(4711);
    QByteArray text = "c0;c1;c2;c3\r\n";
    // Each of the 9000 rows gets 1 to 4 fields, so many rows are too short for the later columns.
    for (int r = 0; r < 9000; ++r) {
        const int fields = random.bounded(1, 5);
        QStringList row;
        for (int c = 0; c < fields; ++c) {
            QString field;
            // Column 3 fields reach 39 characters, and 299 on every 97th row, to get the long rows
            // from the comment above.
            const int length = random.bounded(c == 3 ? (r % 97 == 0 ? 300 : 40) : 20);
            for (int i = 0; i < length; ++i) {
                field += c == 1 && random.bounded(50) == 0
                             ? special[random.bounded(int(std::size(special)))]
                             : common[random.bounded(int(std::size(common)))];
            }
            row << field;
        }
        // formatRow adds quotes where a field holds ';' or '"'.
        text += core::csv::formatRow(row, "\r\n");
    }
    const QString needles[] = {"a",   "zä", "b\"", "ss", "ß", "i\u0307", "k", "σ",  "𐐨",
                               "éa ", "þ",  "×",   "÷",  "ÿ", "`",       "{", "aaa"};
    // Searched column c is the file's column place[c].
    auto check = [&needles](const ResidentTable& table, std::vector<int> place = {0, 1, 2, 3}) {
        for (int c = 0; c < 4; ++c) {
            // Folded once for all needles: folding every field per needle makes the test too
            // slow under the address sanitizer.
            std::vector<QByteArray> folded;
            folded.reserve(table.rowCount());
            for (int r = 0; r < table.rowCount(); ++r) {
                const int column = place[c];
                folded.push_back(residents::foldCase(
                    column < table.fieldCount(r) ? table.field(r, column).toUtf8() : QByteArray()));
            }
            for (const QString& needle : needles) {
                std::vector<QByteArray> search(4);
                search[c] = needle.toUtf8();
                std::vector<int> expected;
                for (int r = 0; r < table.rowCount(); ++r) {
                    if (folded[r].contains(search[c])) {
                        expected.push_back(r);
                    }
                }
                std::vector<int> found{-1};  // what a search finds replaces what stood there
                table.search(search, found);
                if (found != expected) {
                    // The failing column number and needle are returned so QCOMPARE prints them.
                    return QString::number(c) + needle;
                }
            }
        }
        return QString();
    };
    const QStringList searched{"c0", "c1", "c2", "c3"};
    QStringList headers;
    // Here the searched columns are the file's columns in the same order.
    QCOMPARE(check(ResidentTable::parse(text, &headers, searched)), QString());
    // Searched columns in another order than the file's.
    QCOMPARE(check(ResidentTable::parse(text, &headers, {"c3", "c0", "c2", "c1"}), {3, 0, 2, 1}),
             QString());
    // In blocks of a few rows each; then rows edited and added after the load.
    ResidentTable table = ResidentTable::parse(text, &headers, searched, 300);
    QCOMPARE(check(table), QString());
    for (int r = 0; r < 9000; r += 997) {
        // Every 997th row is replaced, with the Kelvin sign in column 3 and runs of 0 to 39 x's in
        // column 1.
        table.replace(r, {"Zä", QStringLiteral("x").repeated(r % 40), "", "KELVIN \u212A"});
    }
    // Row 1 becomes an empty row with no fields.
    table.replace(1, {});
    for (int r = 0; r < 50; ++r) {
        // The 50 appended rows have no column 3, and "ẞ" must fold so "ss" finds it.
        table.append({QString::number(r), "ẞ", "éa b"});
    }
    QCOMPARE(check(table), QString());
}

void TestResidentFile::load_listsNewestFirst_data() {
    // Body rows come after kHeader, and expected entries are newest first with fields joined by ",
    // ".
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("three rows") << QByteArray("a;1\r\nb;2\r\nc;3\r\n")
                                << QStringList{"c, 3", "b, 2", "a, 1"};
    QTest::newRow("line feeds") << QByteArray("a;1\nb;2\n") << QStringList{"b, 2", "a, 1"};
    QTest::newRow("blank line is an empty entry")
        << QByteArray("a;1\r\n\r\nb;2\r\n") << QStringList{"b, 2", "", "a, 1"};
    // Entries show every field a row has, fewer or more than the header's eight.
    QTest::newRow("short and long rows") << QByteArray("a\r\nb;1;2;3;4;5;6;7;8;9\r\n")
                                         << QStringList{"b, 1, 2, 3, 4, 5, 6, 7, 8, 9", "a"};
    QTest::newRow("quoted fields")
        << QByteArray("\"x;y\";\"say \"\"hi\"\"\"\r\n") << QStringList{"x;y, say \"hi\""};
    // A header alone gives an empty list.
    QTest::newRow("header only") << QByteArray() << QStringList{};
}

void TestResidentFile::load_listsNewestFirst() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    RegisterDir dir;
    dir.writeResidents(kHeader + body);
    RV rv;
    QCOMPARE(entries(rv), expected);
    // headers() holds the header line split at ';'.
    QCOMPARE(rv.headers(), QString::fromUtf8(kHeader.trimmed()).split(QLatin1Char(';')));
    for (int i = 0; i < rv.count(); ++i) {
        // Entry i is source row count − 1 − i, the reverse of file order.
        QCOMPARE(rv.entry_source_row(i), rv.count() - 1 - i);
    }
    QCOMPARE(dir.errors(), QStringList());
}

void TestResidentFile::load_failureKeepsList_data() {
    // Each case replaces a file that loaded fine, so the reload must fail without touching the
    // list.
    QTest::addColumn<QByteArray>("content");  // "-" for a missing file
    QTest::addColumn<bool>("lockFails");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty file") << QByteArray() << false
                                << "Fehler beim Laden der CSV-Daten: die Datei hat keine Kopfzeile";
    QTest::newRow("missing file") << QByteArray("-") << false
                                  << "Fehler beim Laden der CSV-Daten: No such file or directory";
    QTest::newRow("not UTF-8") << kHeader + "a;\xff\r\n"
                               << false << "Fehler beim Laden der CSV-Daten: invalid UTF-8";
    // A hook returning true makes every lock attempt fail.
    QTest::newRow("lock refused") << kHeader + "x;1\r\n" << true << "cannot lock";
    QTest::newRow("quote open from the header on")
        << QByteArray("UUID;\"Anrede\r\nx;1\r\n") << false
        << "Fehler beim Laden der CSV-Daten: unclosed quote";
}

void TestResidentFile::load_failureKeepsList() {
    QFETCH(QByteArray, content);
    QFETCH(bool, lockFails);
    QFETCH(QString, error);
    RegisterDir dir;
    dir.writeResidents(kHeader + "a;1\r\n");
    RV rv;
    // The first load succeeds and gives the list that every failing reload must leave alone.
    QCOMPARE(entries(rv), QStringList{"a, 1"});
    if (content == "-") {
        QFile::remove(dir.dir().file(RegisterDir::kFile));
    } else {
        dir.writeResidents(content);
    }
    if (lockFails) {
        core::FileLock::setFailureHook([](const QString&) { return true; });
    }
    rv.load_csv_data();
    QCOMPARE(entries(rv), QStringList{"a, 1"});
    // The eight headers of the earlier load stay as well.
    QCOMPARE(rv.headers().size(), 8);
    VERIFY_ONE_ERROR(dir.errors(), error);
}

void TestResidentFile::load_unclosedQuoteShowsCompleteRows_data() {
    // A file cut off inside a quoted field: the rows written whole are listed, the error logged.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("newest");
    // "a;1" is whole, and the quote opened in "b" runs to the end, so one row is listed.
    QTest::newRow("open in the last row") << QByteArray("a;1\r\nb;\"2\r\nc;3") << 1 << "a, 1";
    // The quote opens in the first body row, so nothing is listed and entry_text(0) gives an empty
    // string.
    QTest::newRow("open in the first row") << QByteArray("\"a;1\r\n") << 0 << QString();
    // The first row's quoted field spans a line break, and both it and "b;2" end before the open
    // quote, so two rows are listed.
    QTest::newRow("complete quoted rows before it")
        << QByteArray("\"x\r\ny\";1\nb;2\n\"") << 2 << "b, 2";
    // Large enough to be split in pieces side by side.
    QTest::newRow("large file") << QByteArray("a;1\r\n").repeated(100000) + "b;\"2" << 100000
                                << "a, 1";
}

void TestResidentFile::load_unclosedQuoteShowsCompleteRows() {
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(QString, newest);
    RegisterDir dir;
    dir.writeResidents(kHeader + body);
    RV rv;
    QCOMPARE(rv.count(), count);
    QCOMPARE(rv.entry_text(0), newest);
    QCOMPARE(rv.headers().size(), 8);
    VERIFY_ONE_ERROR(dir.errors(), "Fehler beim Laden der CSV-Daten: unclosed quote");
    // A load never writes the file.
    QCOMPARE(dir.residents(), kHeader + body);
}

// RegisterDir(false) leaves the config file out, and RV writes the default config before loading.
// The load then fails on the database path named in that default and logs that path.
void TestResidentFile::load_createsMissingConfig() {
    RegisterDir dir(false);
    RV rv;
    QCOMPARE(dir.dir().read(core::kConfigFile), testsupport::defaultConfigText());
    QCOMPARE(rv.count(), 0);
    VERIFY_ONE_ERROR(dir.errors(), "Fehler beim Laden der CSV-Daten: ");
    QVERIFY(dir.errors().front().contains("G:/datenbank.csv"));
}

void TestResidentFile::load_missingDatabaseSectionLogsTwice() {
    RegisterDir dir;
    dir.writeResidents(kHeader + "a;1\r\n");
    RV rv;
    // The config loses its database section after the first load succeeded.
    dir.dir().write(core::kConfigFile, "[API]\r\nurl = x\r\n");
    rv.load_csv_data();
    QCOMPARE(entries(rv), QStringList{"a, 1"});
    const QStringList errors = dir.errors();
    // The reload logs the config error first, then the load error, and keeps the list.
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[0].startsWith("Fehler beim Lesen der Konfiguration: "));
    QVERIFY(errors[1].startsWith("Fehler beim Laden der CSV-Daten: "));
}

void TestResidentFile::rewrite_replacesOnlyThatRow() {
    RegisterDir dir;
    // Line feeds, a blank line, a quoted value and a long row: all survive, every row then
    // ends "\r\n".
    dir.writeResidents(kHeader +
                       "u1;Herr;Max;A;\"Weg; 1\";1;Ort;01\n\nu2;Frau;Eva;B;Gasse;2;Ort;02\n"
                       "u3;x;y;z;1;2;3;4;extra\n");
    RV rv;
    // save_to_csv replaces the row whose UUID matches. Only u2 changes: the field with quotes gets
    // quoted with doubled quotes, the blank line and u3's ninth field are kept, and every line end
    // is written as CRLF.
    rv.save_to_csv({"u2", "Frau", "Eva", "Neu \"B\"", "Gasse", "2", "Ort", "02"});
    QCOMPARE(dir.residents(), kHeader +
                                  "u1;Herr;Max;A;\"Weg; 1\";1;Ort;01\r\n\r\nu2;Frau;Eva;\"Neu "
                                  "\"\"B\"\"\";Gasse;2;Ort;02\r\nu3;x;y;z;1;2;3;4;extra\r\n");
    // The list is rebuilt newest first from what was written.
    QCOMPARE(entries(rv).first(), QStringLiteral("u3, x, y, z, 1, 2, 3, 4, extra"));
    // Source row 2 is u2 because the blank line is row 1.
    QCOMPARE(rv.original_row(2),
             (QStringList{"u2", "Frau", "Eva", "Neu \"B\"", "Gasse", "2", "Ort", "02"}));
    QCOMPARE(dir.errors(), QStringList());
}

void TestResidentFile::rewrite_keepsRowsAppendedElsewhere() {
    RegisterDir dir;
    dir.writeResidents(kHeader + "u1;a;b;c;d;e;f;g\r\n");
    RV rv;
    // Another workstation appends after this one loaded.
    residents::appendRow(dir.dir().file(RegisterDir::kFile),
                         {"u2", "1", "2", "3", "4", "5", "6", "7"});
    // The rewrite reads the file again at save time, so the u2 row appended after the load is
    // kept, and the list then shows it.
    rv.save_to_csv({"u1", "A", "B", "C", "D", "E", "F", "G"});
    QCOMPARE(dir.residents(), kHeader + "u1;A;B;C;D;E;F;G\r\nu2;1;2;3;4;5;6;7\r\n");
    QCOMPARE(entries(rv), (QStringList{"u2, 1, 2, 3, 4, 5, 6, 7", "u1, A, B, C, D, E, F, G"}));
}

void TestResidentFile::rewrite_unknownUuidWritesNothing() {
    RegisterDir dir;
    const QByteArray before = kHeader + "u1;a;b;c;d;e;f;g\n";
    dir.writeResidents(before);
    RV rv;
    dir.writeResidents(before + "u2;1;2;3;4;5;6;7\n");
    // "gone" has no row: the file, LF endings included, stays as it is and nothing is logged. The
    // count of 2 shows the list was still reloaded from the file.
    rv.save_to_csv({"gone", "A", "B", "C", "D", "E", "F", "G"});
    QCOMPARE(dir.residents(), before + "u2;1;2;3;4;5;6;7\n");
    QCOMPARE(rv.count(), 2);
    QCOMPARE(dir.errors(), QStringList());
}

void TestResidentFile::rewrite_refusesFileEndingInOpenQuote() {
    RegisterDir dir;
    const QByteArray content = kHeader + "u1;a;b;c;d;e;f;g\r\nu2;\"open\r\n";
    dir.writeResidents(content);
    RV rv;
    // The load listed only u1, the row before the open quote, and logged that.
    QCOMPARE(rv.count(), 1);
    // mark makes newErrors return only errors logged after this point, so the load's own error is
    // left out.
    dir.mark();
    rv.save_to_csv({"u1", "A", "B", "C", "D", "E", "F", "G"});
    QCOMPARE(dir.residents(), content);
    VERIFY_ONE_ERROR(dir.newErrors(), "Fehler beim Speichern der CSV-Daten: unclosed quote");
    // The list keeps u1's loaded values, because nothing was saved.
    QCOMPARE(rv.entry_text(0), QStringLiteral("u1, a, b, c, d, e, f, g"));
}

void TestResidentFile::rewrite_lockFailureLeavesFileAlone() {
    RegisterDir dir;
    const QByteArray before = kHeader + "u1;a;b;c;d;e;f;g\r\n";
    dir.writeResidents(before);
    RV rv;
    // Every lock fails, so neither the file nor the list may change.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    rv.save_to_csv({"u1", "A", "B", "C", "D", "E", "F", "G"});
    QCOMPARE(dir.residents(), before);
    QCOMPARE(entries(rv), QStringList{"u1, a, b, c, d, e, f, g"});
    VERIFY_ONE_ERROR(dir.errors(), "cannot lock ");

    // A file without header fails the rewrite and is not cut.
    core::FileLock::setFailureHook({});
    dir.writeResidents(QByteArray());
    rv.save_to_csv({"u1", "A", "B", "C", "D", "E", "F", "G"});
    // The headerless file is left at zero bytes.
    QCOMPARE(dir.residents(), QByteArray());
    QVERIFY(dir.errors().last().startsWith("Fehler beim Speichern der CSV-Daten: "));
}

void TestResidentFile::append_writesOneRow() {
    RegisterDir dir;
    dir.writeResidents(kHeader + "u1;a;b;c;d;e;f;g\r\n");
    RV rv;
    // The popup presets Ort and Postleitzahl, and set_text indexes 0 to 4 fill the five fields
    // before them.
    residents::AddEntryPopup popup(&rv);
    QCOMPARE(popup.text("Ort"), QStringLiteral("Morlenbrück"));
    QCOMPARE(popup.text("Postleitzahl"), QStringLiteral("05318"));
    // Blanks around " Herr " are kept. ';' and '"' force quoting, while blanks alone do not.
    const QStringList typed{" Herr ", "Max", "Muster;mann", "Say \"x\"", "1a"};
    for (int i = 0; i < typed.size(); ++i) {
        popup.set_text(i, typed[i]);
    }
    popup.open();
    // uuid_attempted carries the UUID drawn for each save attempt.
    QSignalSpy attempts(&popup, &residents::AddEntryPopup::uuid_attempted);
    popup.save_entry();
    QCOMPARE(attempts.size(), 1);
    const QString uuid = attempts.front().front().toString();
    QVERIFY2(kUuidV4.match(uuid).hasMatch(), qPrintable(uuid));
    QCOMPARE(dir.residents(), kHeader + "u1;a;b;c;d;e;f;g\r\n" + uuid.toUtf8() +
                                  "; Herr ;Max;\"Muster;mann\";\"Say \"\"x\"\"\";1a;Morlenbrück;"
                                  "05318\r\n");
    QCOMPARE(rv.entry_text(0),
             uuid + ",  Herr , Max, Muster;mann, Say \"x\", 1a, Morlenbrück, 05318");
    QVERIFY(!popup.isOpen());
    QCOMPARE(dir.errors(), QStringList());
}

// A field of blanks counts as empty. The message names the first empty field in column order,
// which is why Anrede wins over the empty Ort, and a cleared preset counts too.
void TestResidentFile::append_validation_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank Vorname") << QStringList{"Herr", "   ", "M", "S", "1", "O", "0"}
                                   << "Bitte füllen Sie das Feld 'Vorname' aus.";
    QTest::newRow("first empty named") << QStringList{"", "Max", "M", "S", "1", "", "0"}
                                       << "Bitte füllen Sie das Feld 'Anrede' aus.";
    QTest::newRow("preset cleared") << QStringList{"Herr", "Max", "M", "S", "1", "O", ""}
                                    << "Bitte füllen Sie das Feld 'Postleitzahl' aus.";
}

void TestResidentFile::append_validation() {
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    RegisterDir dir;
    dir.writeResidents(kHeader);
    RV rv;
    residents::AddEntryPopup popup(&rv);
    for (int i = 0; i < texts.size(); ++i) {
        popup.set_text(i, texts[i]);
    }
    popup.open();
    popup.save_entry();
    // The alert has the title "Fehlende Daten", the popup stays open, and neither file nor list
    // changes.
    QVERIFY(popup.alert_dialog != nullptr);
    QCOMPARE(popup.alert_dialog->title(), QStringLiteral("Fehlende Daten"));
    QCOMPARE(popup.alert_dialog->text(), message);
    QVERIFY(popup.isOpen());
    QCOMPARE(dir.residents(), kHeader);
    QCOMPARE(rv.count(), 0);
}

// No residents file is written, so the RV load fails. Saving creates the file with only the new
// row and no header line.
void TestResidentFile::append_missingFileCreatedWithoutHeader() {
    RegisterDir dir;
    RV rv;  // logs the missing file
    residents::AddEntryPopup popup(&rv);
    for (int i = 0; i < 5; ++i) {
        popup.set_text(i, QStringLiteral("v%1").arg(i));
    }
    popup.save_entry();
    const QByteArray file = dir.residents();
    QVERIFY(file.endsWith(";v0;v1;v2;v3;v4;Morlenbrück;05318\r\n"));
    // A single '\n' means exactly one line, the new row.
    QCOMPARE(file.count('\n'), 1);
    QCOMPARE(rv.count(), 1);
}

void TestResidentFile::append_startsOnItsOwnLine_data() {
    // What the file holds, and what comes between it and the new row.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("between");
    // The last row has no line end, so CRLF is written before the new row.
    QTest::newRow("last line without end") << QByteArray("u1;a;b;c;d;e;f;g") << QByteArray("\r\n");
    // Line breaks and ';' inside the closed quoted field are field text, and the file already ends
    // with CRLF.
    QTest::newRow("closed quoted field with line breaks and ;")
        << QByteArray("u1;\"Am Weg\r\n1; 2\n\"\"x\"\"\";b;c;d;e;f;g\r\n") << QByteArray();
    // The line break is inside quotes and the closing quote ends the file, so CRLF is still
    // needed.
    QTest::newRow("closed quoted field at the end, no line end")
        << QByteArray("u1;a;b;c;d;e;f;\"g\r\n\"") << QByteArray("\r\n");
    // A lone CR counts as a line end, so nothing is added.
    QTest::newRow("last line ends with a lone CR")
        << QByteArray("u1;a;b;c;d;e;f;g\r") << QByteArray();
    // kHeader ends in a line end of its own.
    QTest::newRow("header only") << QByteArray() << QByteArray();
}

void TestResidentFile::append_startsOnItsOwnLine() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, between);
    RegisterDir dir;
    dir.writeResidents(kHeader + body);
    const QStringList row{"u2", "1", "2", "3", "4", "5", "6", "7"};
    residents::appendRow(dir.dir().file(RegisterDir::kFile), row);
    QCOMPARE(dir.residents(), kHeader + body + between + "u2;1;2;3;4;5;6;7\r\n");
    // core::csv reads the appended row back as its last row, unchanged.
    QCOMPARE(core::csv::parse(dir.residents()).back(), row);
}

void TestResidentFile::append_refusesFileEndingInOpenQuote_data() {
    // count is the number of whole rows listed before the open quote.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("count");
    QTest::newRow("open in the last row") << kHeader + "u1;a;b;c;d;e;f;g\r\nu2;\"open\r\n" << 1;
    // A doubled quote inside quotes is field text, so the field is still open at the end.
    QTest::newRow("open after a doubled quote") << kHeader + "u1;\"a\"\"" << 0;
    QTest::newRow("open after closed quoted fields")
        << kHeader + "u1;\"a\r\nb\";c\r\nu2;\"x\";\"y;\r\n"
        << 1;
    // The quote opens in the header line, so no row is listed.
    QTest::newRow("open from the header on") << QByteArray("UUID;\"Anrede\r\nx;1\r\n") << 0;
    QTest::newRow("large file") << kHeader + QByteArray("u1;a\r\n").repeated(100000) + "u2;\"b"
                                << 100000;
}

void TestResidentFile::append_refusesFileEndingInOpenQuote() {
    // The new row would become part of the open field: nothing is written, the save is logged
    // as failed and the dialog stays open with its texts.
    QFETCH(QByteArray, content);
    QFETCH(int, count);
    RegisterDir dir;
    dir.writeResidents(content);
    RV rv;
    QCOMPARE(rv.count(), count);
    residents::AddEntryPopup popup(&rv);
    for (int i = 0; i < 5; ++i) {
        popup.set_text(i, QStringLiteral("v"));
    }
    popup.open();
    // This skips the load's own unclosed-quote error, so only the save's error is counted.
    dir.mark();
    popup.save_entry();
    QCOMPARE(dir.residents(), content);
    VERIFY_ONE_ERROR(dir.newErrors(),
                     "Fehler beim Speichern des Eintrags: unclosed quote: the "
                     "quoted field that begins on line ");
    QVERIFY(popup.isOpen());
    // No retry dialog opens for an open quote; the lock failure below does open one.
    QVERIFY(popup.retry_dialog == nullptr);
    QCOMPARE(popup.text(QStringLiteral("Vorname")), QStringLiteral("v"));
    QCOMPARE(rv.count(), count);
}

void TestResidentFile::append_missingDatabaseSection() {
    RegisterDir dir;
    dir.writeResidents(kHeader);
    RV rv;
    // The config loses its database section after RV has loaded.
    dir.dir().write(core::kConfigFile, "[API]\r\nurl = x\r\n");
    residents::AddEntryPopup popup(&rv);
    for (int i = 0; i < 5; ++i) {
        popup.set_text(i, QStringLiteral("v"));
    }
    popup.open();
    popup.save_entry();
    QVERIFY(popup.isOpen());
    const QStringList errors = dir.errors();
    // The append logs the config error, then its own save error, and writes nothing.
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[0].startsWith("Fehler beim Lesen der Konfiguration: "));
    QVERIFY(errors[1].startsWith("Fehler beim Speichern des Eintrags: "));
    QCOMPARE(dir.residents(), kHeader);
}

void TestResidentFile::append_lockDialogAndRetry() {
    RegisterDir dir;
    dir.writeResidents(kHeader);
    RV rv;
    residents::AddEntryPopup popup(&rv);
    for (int i = 0; i < 5; ++i) {
        popup.set_text(i, QStringLiteral("v"));
    }
    popup.open();
    QSignalSpy attempts(&popup, &residents::AddEntryPopup::uuid_attempted);
    // Every lock fails, so the first save attempt cannot write.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    popup.save_entry();
    // The save opens a retry dialog titled "Datei gesperrt" and keeps the entry dialog open.
    QVERIFY(popup.retry_dialog != nullptr && popup.retry_dialog->isOpen());
    QCOMPARE(popup.retry_dialog->title(), QStringLiteral("Datei gesperrt"));
    QCOMPARE(popup.retry_dialog->text(),
             QStringLiteral("Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte "
                            "versuchen Sie es später erneut."));
    QVERIFY(popup.isOpen());
    QCOMPARE(dir.residents(), kHeader);
    QCOMPARE(rv.count(), 0);
    VERIFY_ONE_ERROR(dir.errors(), "cannot lock ");

    // The other workstation is done: "Erneut versuchen" adds the resident once, new UUID.
    core::FileLock::setFailureHook({});
    // Emitting retry makes a second save attempt, and it closes the retry dialog.
    emit popup.retry_dialog->retry();
    QVERIFY(!popup.retry_dialog->isOpen());
    QCOMPARE(attempts.size(), 2);
    const QString first = attempts[0].front().toString();
    const QString second = attempts[1].front().toString();
    // Each attempt draws its own UUID, and only the second attempt's UUID reaches the file.
    QVERIFY(first != second);
    QCOMPARE(dir.residents(), kHeader + second.toUtf8() + ";v;v;v;v;v;Morlenbrück;05318\r\n");
    // The resident is written and listed once, and the entry dialog then closes.
    QCOMPARE(rv.count(), 1);
    QVERIFY(!popup.isOpen());
}

QTEST_GUILESS_MAIN(TestResidentFile)
#include "tst_residentfile.moc"

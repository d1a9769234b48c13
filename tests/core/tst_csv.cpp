/*
 * Tests core::csv, which reads and writes semicolon-delimited UTF-8 text, including its readers
 * that take the text in pieces or one field at a time. parse is the reference: splitRows,
 * FieldScanner, LongRecord, scanPieces, checkUtf8, checkQuotesClosed and splitFormatted are each
 * run beside it, mostly on random text from small alphabets of the bytes that matter. Reading
 * holds either the rows or a CsvError's message and rowsEnd, so two readers' results compare in
 * one step. Seeds are fixed so that a failing text recurs, and failures print the text
 * percent-encoded.
 */
#include "core/csv.h"
#include "core/utf8.h"
#include "support/splitrows.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <mutex>

using core::csv::CsvError;
using core::csv::Row;
using Rows = std::vector<Row>;

// Lets QTest::addColumn and QFETCH carry whole row lists as test data.
Q_DECLARE_METATYPE(Rows)

class TestCsv : public QObject {
    Q_OBJECT

private slots:
    void parsesLikePythonsReader_data();
    void parsesLikePythonsReader();
    void rejectsUnreadableText_data();
    void rejectsUnreadableText();
    void formatsWithMinimalQuoting_data();
    void formatsWithMinimalQuoting();
    void roundTripsAwkwardFields();
    void mapsShortAndLongRows();
    void refusesRowsBeyondTheHeader();
    void unclosedQuoteTellsWhereCompleteRowsEnd_data();
    void unclosedQuoteTellsWhereCompleteRowsEnd();
    void splitMatchesParseOnRandomText_data();
    void splitMatchesParseOnRandomText();
    void splitMatchesParseAtChunkEdges_data();
    void splitMatchesParseAtChunkEdges();
    void splitReadsOnlyWhatHasArrived_data();
    void splitReadsOnlyWhatHasArrived();
    void fieldScannerTakesOneFieldPerRecord_data();
    void fieldScannerTakesOneFieldPerRecord();
    void fieldScannerMatchesParseOnRandomText_data();
    void fieldScannerMatchesParseOnRandomText();
    void longRecordReadsAsTheFieldScanner_data();
    void longRecordReadsAsTheFieldScanner();
    void piecesReadAsOnePass_data();
    void piecesReadAsOnePass();
    void encodingCheckInPiecesFailsAsOnePass_data();
    void encodingCheckInPiecesFailsAsOnePass();
    void appendRowMatchesFormatRow();
    void quoteCheckMatchesParse_data();
    void quoteCheckMatchesParse();
    void quoteCheckMatchesParseOnRandomText();
    void splitFormattedTakesWrittenRecordsApart_data();
    void splitFormattedTakesWrittenRecordsApart();
    void splitFormattedMatchesFormatRowOnRandomText();
};

namespace {

// What the text reads as, or the error's message and rowsEnd().
struct Reading {
    Rows rows;
    QString error;
    // Stays -1 on success and also for errors whose rowsEnd() is -1, such as invalid UTF-8.
    qsizetype rowsEnd = -1;
};

// Only CsvError is caught; any other exception leaves the test. On error rows stays empty, because
// it is assigned only when read returns.
template <typename Read>
Reading readWith(const Read& read) {
    Reading out;
    try {
        out.rows = read();
    } catch (const CsvError& e) {
        out.error = QString::fromUtf8(e.what());
        out.rowsEnd = e.rowsEnd();
    }
    return out;
}

Reading parsed(const QByteArray& text) {
    return readWith([&] { return core::csv::parse(text); });
}

// The quote check's error, or none, next to the one parse reports for an unclosed quote.
void compareQuoteCheck(const QByteArray& text) {
    const Reading check = readWith([&] {
        core::csv::checkQuotesClosed(text);
        return Rows{};
    });
    Reading plain = parsed(text);
    // Errors that are not an unclosed quote come with rowsEnd -1, and checkQuotesClosed must stay
    // silent on them. An unclosed quote must match parse in both message and rowsEnd.
    if (plain.rowsEnd < 0) {
        plain.error.clear();  // the check looks for nothing else
    }
    // Percent-encoding makes the quotes, line-end bytes and stray bytes visible in the failure
    // message.
    QVERIFY2(check.error == plain.error && check.rowsEnd == plain.rowsEnd,
             text.toPercentEncoding().constData());
}

// Random text made of the bytes that matter, invalid UTF-8 and unclosed quotes included.
QByteArray randomText(QRandomGenerator& random) {
    static const QByteArray alphabet[] = {"a", "b", ";", "\"", "\r", "\n", "ä", "\xff", " "};
    QByteArray text;
    // bounded(0, 80) excludes 80, so a text holds 0 to 79 symbols, some of them two bytes long.
    for (int i = random.bounded(0, 80); i > 0; --i) {
        text += alphabet[random.bounded(int(std::size(alphabet)))];
    }
    // Most rounds valid, so that the comparison of fields gets its share.
    if (random.bounded(3) != 0) {
        text.replace("\xff", "y");
    }
    return text;
}

// Longer text in which quotes are rare, as in data files, so that most of it is read 64 bytes at
// a time: two-byte characters in and beyond Latin-1, a three-byte one, stray bytes, and line ends
// of every kind.
QByteArray randomLongText(QRandomGenerator& random) {
    static const QByteArray alphabet[] = {"a", "B", ";", ";",    "\r\n", "\n", "\r", "ä",
                                          "Σ", "€", " ", "\xc3", "\xff", "ab", "xyz"};
    QByteArray text;
    for (int i = random.bounded(0, 700); i > 0; --i) {
        // A quote comes about once in 120 symbols, so long runs of text hold no quote at all.
        text += random.bounded(120) == 0 ? QByteArray("\"")
                                         : alphabet[random.bounded(int(std::size(alphabet)))];
    }
    if (random.bounded(3) != 0) {
        text.replace("\xff", "y").replace("\xc3", "z");
    }
    return text;
}

// Pieces so small that nearly every line end is an edge, those inside quoted fields included.
void tinyPieces() {
    // Shared by the _data functions of the two piece tests, so both run at the same sizes.
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::newRow("pieces of 1 byte") << qsizetype(1);
    QTest::newRow("pieces of 7 bytes") << qsizetype(7);
}

// splitFormatted beside what formatRow writes for the record's one row: where each field as
// appendField writes it gives the record's bytes again, it must take the record apart into
// exactly those fields; anywhere else it must refuse.
void compareSplitFormatted(const QByteArray& record) {
    const Reading plain = parsed(record);
    std::vector<QByteArray> written;
    // Only text that parses cleanly to exactly one row can be a written record; in every other
    // case written stays empty, and splitFormatted is expected to refuse.
    if (plain.error.isEmpty() && plain.rows.size() == 1) {
        for (const QString& field : plain.rows.front()) {
            QByteArray out;
            core::csv::appendField(out, field.toUtf8());
            written.push_back(out);
        }
    }
    QByteArray joined;
    for (size_t i = 0; i < written.size(); ++i) {
        // Writing the parsed fields back and joining them with ";" gives the record again only if
        // it holds nothing that appendField would not write, such as needless quotes or text after
        // a closing quote.
        joined += (i > 0 ? ";" : "") + written[i];
    }
    const bool expected = !written.empty() && joined == record;
    // The stale entry must be gone after a successful split, which shows that splitFormatted
    // replaces the vector's contents instead of appending to them.
    std::vector<QByteArrayView> fields{"stale"};
    const bool split = core::csv::splitFormatted(record, fields);
    const QByteArray shown = record.toPercentEncoding();
    QVERIFY2(split == expected, shown);
    if (split) {
        // Fields are compared with appendField's output, so a split field keeps its quotes and
        // doubled quotes as written rather than being unescaped.
        QVERIFY2(std::equal(fields.begin(), fields.end(), written.begin(), written.end()), shown);
    }
}

// Runs `compare` on random UTF-8 text until it fails.
void compareOnValidRandomText(quint32 seed, void (*compare)(const QByteArray&)) {
    QRandomGenerator random(seed);
    // Returning at the first failure reports one bad text instead of up to 5000.
    for (int round = 0; round < 5000; ++round) {
        // Removes the alphabet's one stray byte, so every text given to compare is valid UTF-8.
        compare(randomText(random).replace("\xff", "y"));
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

}  // namespace

// Expected rows were taken from Python 3's csv.reader(delimiter=";") on the same text.
void TestCsv::parsesLikePythonsReader_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("empty input") << QByteArray() << Rows{};
    QTest::newRow("crlf rows, last without end")
        << QByteArray("a;b\r\nc;d") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("lf rows, last with end")
        << QByteArray("a;b\nc;d\n") << Rows{{"a", "b"}, {"c", "d"}};
    QTest::newRow("cr rows") << QByteArray("a\rb\r") << Rows{{"a"}, {"b"}};
    QTest::newRow("mixed row ends")
        << QByteArray("h\nx\r\ny\rz") << Rows{{"h"}, {"x"}, {"y"}, {"z"}};
    QTest::newRow("blank lines are empty rows")
        << QByteArray("a\n\r\n\rb\n") << Rows{{"a"}, {}, {}, {"b"}};
    // LF then CR is not a CRLF pair, so it ends two empty rows.
    QTest::newRow("lf then cr is two ends") << QByteArray("\n\r") << Rows{{}, {}};
    QTest::newRow("empty fields") << QByteArray(";;\n;") << Rows{{"", "", ""}, {"", ""}};
    QTest::newRow("trailing delimiter") << QByteArray("a;\n") << Rows{{"a", ""}};
    QTest::newRow("quoted delimiter and doubled quote")
        << QByteArray("\"a;b\";\"c\"\"d\"\r\n") << Rows{{"a;b", "c\"d"}};
    QTest::newRow("quoted line breaks")
        << QByteArray("\"x\r\ny\";\"1\n2\r3\"\r\nz") << Rows{{"x\r\ny", "1\n2\r3"}, {"z"}};
    QTest::newRow("empty quoted field") << QByteArray("\"\"") << Rows{{""}};
    QTest::newRow("quote inside a bare field stays") << QByteArray("a\"b;c") << Rows{{"a\"b", "c"}};
    // After a closing quote the rest of the field is taken literally, later quotes and a trailing
    // blank included, up to the next delimiter.
    QTest::newRow("text after closing quote joins the field")
        << QByteArray("\"ab\"cd\"ef;\"x\" ;y") << Rows{{"abcd\"ef", "x ", "y"}};
    // A quote opens a quoted field only as the field's very first byte.
    QTest::newRow("blank before quote is no quoting") << QByteArray(" \"a\"") << Rows{{" \"a\""}};
    QTest::newRow("cr right after closing quote") << QByteArray("\"a\"\rb") << Rows{{"a"}, {"b"}};
    QTest::newRow("nul is a character")
        << QByteArray("a\0b", 3) << Rows{{QString::fromUtf16(u"a\0b", 3)}};
    QTest::newRow("umlauts and astral")
        << QByteArray("gültig;\xF0\x9F\x98\x80\n")
        << Rows{{u"gültig"_qs, QString::fromUtf8("\xF0\x9F\x98\x80")}};
    // A byte-order mark is not stripped, so the first header name carries it.
    QTest::newRow("byte-order mark stays in the first field")
        << QByteArray("\xEF\xBB\xBFUUID;Status\r\n") << Rows{{u"\uFEFFUUID"_qs, "Status"}};
}

void TestCsv::parsesLikePythonsReader() {
    QFETCH(QByteArray, text);
    QFETCH(Rows, rows);
    QCOMPARE(core::csv::parse(text), rows);
}

void TestCsv::rejectsUnreadableText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("latin-1 byte") << QByteArray(
                                         "a;b\nStra\xDF"
                                         "e\n")
                                  << "byte 0xdf at offset 8 (line 2): invalid continuation byte";
    QTest::newRow("truncated sequence at end")
        << QByteArray("ab\xC3") << "offset 2 (line 1): unexpected end of data";
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << "byte 0xc0";
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << "byte 0xed at offset 0";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "byte 0xf4 at offset 0";
    QTest::newRow("stray continuation")
        << QByteArray("x;\x80") << "byte 0x80 at offset 2 (line 1): invalid start byte";
    QTest::newRow("unclosed quote") << QByteArray("h\n\"a;b\nc") << "unclosed quote";
    QTest::newRow("unclosed quote names its line")
        << QByteArray("h\r\nx\r\ny;\"ab\"\"") << "line 3";
    QTest::newRow("lone quote") << QByteArray("\"") << "unclosed quote";
}

void TestCsv::rejectsUnreadableText() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        core::csv::parse(text);
        QFAIL("parsed without error");
    } catch (const CsvError& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(message), qPrintable(what));
    }
}

void TestCsv::formatsWithMinimalQuoting_data() {
    QTest::addColumn<Row>("row");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("bare fields") << Row{"a", "b c", ""} << QByteArray("\r\n")
                                 << QByteArray("a;b c;\r\n");
    QTest::newRow("delimiter and quote") << Row{"a;b", "say \"hi\""} << QByteArray("\r\n")
                                         << QByteArray("\"a;b\";\"say \"\"hi\"\"\"\r\n");
    // CR and LF each force quoting even when the line end is LF alone.
    QTest::newRow("line breaks quoted under lf")
        << Row{"a\rb", "c\nd", "x"} << QByteArray("\n") << QByteArray("\"a\rb\";\"c\nd\";x\n");
    QTest::newRow("empty row") << Row{} << QByteArray("\r\n") << QByteArray("\r\n");
    // A lone empty field is quoted because written bare it would read back as an empty row, as the
    // blank-line case above shows; two empty fields need no quotes because the delimiter keeps
    // them apart.
    QTest::newRow("single empty field") << Row{""} << QByteArray("\n") << QByteArray("\"\"\n");
    QTest::newRow("two empty fields") << Row{"", ""} << QByteArray("\r\n") << QByteArray(";\r\n");
    QTest::newRow("leading blank and utf-8") << Row{" Anwohner persönlich"} << QByteArray("\r\n")
                                             << QByteArray(" Anwohner pers\xC3\xB6nlich\r\n");
}

void TestCsv::formatsWithMinimalQuoting() {
    QFETCH(Row, row);
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, text);
    QCOMPARE(core::csv::formatRow(row, lineEnd), text);
    // format writes each row as formatRow would and simply joins them.
    QCOMPARE(core::csv::format({row, row}, lineEnd), text + text);
}

void TestCsv::roundTripsAwkwardFields() {
    const Rows rows{{u"\uFEFFUUID"_qs, "a;b", "\"", "\"\"", ""},
                    {},
                    {""},
                    {"x\r\n", "\r", "\n\n", "; \"; ", QString::fromUtf8("\xF0\x9F\x98\x80 ü")},
                    {"", "", ""}};
    for (const char* end : {"\r\n", "\n"}) {
        QCOMPARE(core::csv::parse(core::csv::format(rows, end)), rows);
    }
    // A lone surrogate has no UTF-8 form, so formatRow throws instead of writing anything.
    QVERIFY_THROWS_EXCEPTION(CsvError, core::csv::formatRow({QString(QChar(0xD800))}, "\n"));
}

void TestCsv::mapsShortAndLongRows() {
    // toMap names each value by its header column. A short row leaves later names without a value,
    // which differs from an empty value, and fields past the header go to rest. fromMap writes
    // absent values as empty fields.
    const Row header{"UUID", "UseDate", "Status", "Abholer"};

    const auto full = core::csv::toMap(header, {"u1", "d", "gültig", "Anwohner persönlich"});
    QCOMPARE(full.value("Status"), std::optional<QString>("gültig"));
    QCOMPARE(full.value("Abholer"), std::optional<QString>(u"Anwohner persönlich"_qs));
    QVERIFY(full.rest.isEmpty());

    const auto shortRow = core::csv::toMap(header, {"u2", ""});
    QCOMPARE(shortRow.value("UseDate"), std::optional<QString>(""));
    QCOMPARE(shortRow.value("Status"), std::nullopt);
    QCOMPARE(shortRow.value("Abholer"), std::nullopt);
    QCOMPARE(core::csv::fromMap(header, shortRow), (Row{"u2", "", "", ""}));

    const auto longRow = core::csv::toMap(header, {"u3", "d", "s", "a", "x", ""});
    QCOMPARE(longRow.rest, (QStringList{"x", ""}));
    QCOMPARE(longRow.value("Abholer"), std::optional<QString>("a"));

    const auto empty = core::csv::toMap(header, {});
    QVERIFY(empty.values.isEmpty());

    // Repeated names: the last value wins, and a short row leaves a trailing repeat without one.
    const Row twice{"a", "b", "a"};
    // With a repeated name the last column wins, and when the row stops before that column the
    // name has no value even though an earlier column held one.
    QCOMPARE(core::csv::toMap(twice, {"1", "2", "3"}).value("a"), std::optional<QString>("3"));
    QCOMPARE(core::csv::toMap(twice, {"1", "2"}).value("a"), std::nullopt);

    // Changing a copy's value and writing it back keeps the header's order and the other fields.
    auto changed = full;
    changed.values["Status"] = "verwendet";
    QCOMPARE(core::csv::fromMap(header, changed),
             (Row{"u1", "d", "verwendet", u"Anwohner persönlich"_qs}));
}

// fromMap throws when rest holds anything, even empty strings, or when values holds a name the
// header lacks, so no field is silently dropped.
void TestCsv::refusesRowsBeyondTheHeader() {
    const Row header{"UUID", "Status"};
    QVERIFY_THROWS_EXCEPTION(CsvError,
                             core::csv::fromMap(header, core::csv::toMap(header, {"u", "s", "x"})));
    // An empty extra field makes the row too long all the same.
    QVERIFY_THROWS_EXCEPTION(CsvError,
                             core::csv::fromMap(header, core::csv::toMap(header, {"u", "s", ""})));

    auto unnamed = core::csv::toMap(header, {"u", "s"});
    unnamed.values["UseDate"] = "2024-05-01T10:00:00.000Z";
    QVERIFY_THROWS_EXCEPTION(CsvError, core::csv::fromMap(header, unnamed));
}

// rowsEnd is the byte offset where the row holding the open quote starts, and so where the
// complete rows end.
void TestCsv::unclosedQuoteTellsWhereCompleteRowsEnd_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("rowsEnd");
    QTest::newRow("open in the first row") << QByteArray("\"a;b\nc") << qsizetype(0);
    // "h\na;b\n" is 6 bytes, so the row with the open quote starts at 6.
    QTest::newRow("open in the last row") << QByteArray("h\na;b\nx;\"c\nd") << qsizetype(6);
    // ä and ö take 2 bytes each, so "ä;ö\r\n" is 2 + 1 + 2 + 2 = 7 bytes.
    QTest::newRow("bytes, not characters, before it") << QByteArray("ä;ö\r\n\"") << qsizetype(7);
    QTest::newRow("after a doubled quote") << QByteArray("h\r\n\"ab\"\"") << qsizetype(3);
    QTest::newRow("invalid UTF-8 is another error") << QByteArray("h\n\xff") << qsizetype(-1);
}

void TestCsv::unclosedQuoteTellsWhereCompleteRowsEnd() {
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, rowsEnd);
    const Reading reading = parsed(text);
    QVERIFY(!reading.error.isEmpty());
    QCOMPARE(reading.rowsEnd, rowsEnd);
    if (rowsEnd >= 0) {
        // What stands before it reads without error, as the complete rows.
        QCOMPARE(parsed(text.first(rowsEnd)).error, QString());
    }
}

void TestCsv::splitMatchesParseOnRandomText_data() {
    // Tiny pieces put piece starts everywhere: inside quoted fields, between "\r" and "\n".
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<bool>("longRows");
    QTest::newRow("one piece") << core::csv::kPieceBytes << false;
    QTest::newRow("pieces of 1 byte") << qsizetype(1) << false;
    QTest::newRow("pieces of 7 bytes") << qsizetype(7) << false;
    QTest::newRow("long rows, one piece") << core::csv::kPieceBytes << true;
    QTest::newRow("long rows, pieces of 100 bytes") << qsizetype(100) << true;
}

void TestCsv::splitMatchesParseOnRandomText() {
    QFETCH(qsizetype, pieceBytes);
    QFETCH(bool, longRows);
    QRandomGenerator random(20240517);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray text = longRows ? randomLongText(random) : randomText(random);
        const Reading split = readWith([&] { return testsupport::splitRows(text, pieceBytes); });
        const Reading plain = parsed(text);
        // Reading in pieces must agree with parse on the rows, the message and rowsEnd alike.
        QVERIFY2(split.rows == plain.rows && split.error == plain.error &&
                     split.rowsEnd == plain.rowsEnd,
                 text.toPercentEncoding().constData());
    }
}

void TestCsv::splitMatchesParseAtChunkEdges_data() {
    // The split reads 64 bytes at a time; what straddles such an edge must read as parse reads it.
    QTest::addColumn<QByteArray>("text");
    const QByteArray a63(63, 'a');
    // 63 bytes of 'a' put the CR at offset 63, the last byte of the first 64-byte chunk, and its
    // LF at offset 64.
    QTest::newRow("\\r\\n across the edge") << a63 + "\r\nb;c\n" + QByteArray(70, 'd') + "\n";
    QTest::newRow("\\r\\n\\n across the edge") << a63 + "\r\n\nb\n" + QByteArray(70, 'd');
    QTest::newRow("lone \\r at the edge") << a63 + "\rb;c" + QByteArray(70, 'd');
    // 62 bytes of 'a' plus ';' fill offsets 0 to 62, so the two bytes of ä fall at offsets 63 and
    // 64.
    QTest::newRow("two-byte character across the edge")
        << QByteArray(62, 'a') + ";ä;" + QByteArray(70, 'b') + "\n";
    QTest::newRow("lead byte at the edge, no continuation")
        << a63 + "\xc3" + "b" + QByteArray(70, 'c');
    QTest::newRow("quoted field, then a row read 64 bytes at a time")
        << "\"q\";" + QByteArray(60, 'a') + "Σ\n" + QByteArray(130, 'b') + "\n";
    QTest::newRow("three-byte character") << QByteArray(70, 'a') + "€;" + QByteArray(70, 'b');
}

void TestCsv::splitMatchesParseAtChunkEdges() {
    QFETCH(QByteArray, text);
    const Reading split =
        readWith([&] { return testsupport::splitRows(text, core::csv::kPieceBytes); });
    const Reading plain = parsed(text);
    QCOMPARE(split.rows, plain.rows);
    // Here only the rows and the message are compared; rowsEnd is left to the random tests.
    QCOMPARE(split.error, plain.error);
}

void TestCsv::splitReadsOnlyWhatHasArrived_data() {
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<bool>("longRows");
    QTest::newRow("pieces of 1 byte") << qsizetype(1) << false;
    QTest::newRow("pieces of 7 bytes") << qsizetype(7) << false;
    QTest::newRow("long rows, pieces of 100 bytes") << qsizetype(100) << true;
    QTest::newRow("long rows, pieces of 1000 bytes") << qsizetype(1000) << true;
}

void TestCsv::splitReadsOnlyWhatHasArrived() {
    // The text arrives only as the pieces ask for it; until then the buffer holds bytes that
    // read as something else (and are not UTF-8). A piece that reads past what it asked for
    // splits otherwise than parse.
    QFETCH(qsizetype, pieceBytes);
    QFETCH(bool, longRows);
    QRandomGenerator random(4242);
    for (int round = 0; round < 3000; ++round) {
        const QByteArray text = longRows ? randomLongText(random) : randomText(random);
        QByteArray buffer(text.size(), '\xfe');
        std::mutex mutex;
        // Copies [from, to) of the real text into the buffer when a piece asks for it; the mutex
        // serializes the copies so that calls at the same time cannot race on the buffer.
        const core::Arrival arrival = [&](qsizetype from, qsizetype to) {
            // Every range asked for must lie within the text, with from no greater than to.
            QVERIFY(from >= 0 && from <= to && to <= text.size());
            const std::lock_guard lock(mutex);
            std::memcpy(buffer.data() + from, text.constData() + from, to - from);
        };
        const Reading split = readWith([&] {
            return testsupport::splitRows(QByteArrayView(buffer.constData(), buffer.size()),
                                          pieceBytes, arrival);
        });
        const Reading plain = parsed(text);
        QVERIFY2(split.rows == plain.rows && split.error == plain.error &&
                     split.rowsEnd == plain.rowsEnd,
                 text.toPercentEncoding().constData());
    }
}

void TestCsv::fieldScannerTakesOneFieldPerRecord_data() {
    // The second field of each record; "-" for a record without one.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("plain lines") << QByteArray("a;b;c\r\nd;e\n") << QStringList{"b", "e"};
    QTest::newRow("short and blank records")
        << QByteArray("a\r\n\r\nb;\n") << QStringList{"-", "-", ""};
    QTest::newRow("delimiter at the very end") << QByteArray("a;") << QStringList{""};
    QTest::newRow("quoted line break and doubled quote")
        << QByteArray("a;\"x\r\n\"\"y\"\"\";c\rd;e") << QStringList{"x\r\n\"y\"", "e"};
    QTest::newRow("text after the closing quote")
        << QByteArray("a;\"x\"y\"z") << QStringList{"xy\"z"};
    QTest::newRow("carriage return ends a record")
        << QByteArray("a;b\rc;d") << QStringList{"b", "d"};
}

void TestCsv::fieldScannerTakesOneFieldPerRecord() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, fields);
    // Column 1 is the second field, counted from 0.
    core::csv::FieldScanner scanner(text, 1);
    core::csv::FieldScanner::Record record;
    QStringList got;
    while (scanner.next(record)) {
        // A record with fewer fields has no field at all, shown as "-", while "b;" yields a
        // present but empty second field.
        got << (record.field ? QString::fromUtf8(*record.field) : QStringLiteral("-"));
    }
    QCOMPARE(got, fields);
}

void TestCsv::fieldScannerMatchesParseOnRandomText_data() {
    QTest::addColumn<qsizetype>("column");
    QTest::newRow("first field") << qsizetype(0);
    QTest::newRow("fourth field") << qsizetype(3);
}

void TestCsv::fieldScannerMatchesParseOnRandomText() {
    // Each record's field as parse's row holds it (nothing for a shorter row), and the records'
    // bytes laid end to end give the text again.
    QFETCH(qsizetype, column);
    QRandomGenerator random(20240501);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray text = randomText(random);
        const Reading plain = parsed(text);
        QByteArray raw;
        const Reading scanned = readWith([&] {
            core::csv::FieldScanner scanner(text, column);
            core::csv::FieldScanner::Record record;
            Rows rows;
            while (scanner.next(record)) {
                // raw collects each record's bytes as they stood in the text, line end included,
                // for the check that they rebuild it.
                raw += record.raw.toByteArray();
                Row row;
                if (record.field) {
                    row << QString::fromUtf8(*record.field);
                }
                rows.push_back(row);
            }
            return rows;
        });
        Rows expected;
        for (const Row& row : plain.rows) {
            expected.push_back(row.size() > column ? Row{row.at(column)} : Row{});
        }
        const QByteArray shown = text.toPercentEncoding();
        // Errors are compared in every round, but rows and raw only when parse succeeded, since
        // the scanner may already have yielded records before it throws.
        QVERIFY2(scanned.error == plain.error && scanned.rowsEnd == plain.rowsEnd, shown);
        if (plain.error.isEmpty()) {
            QVERIFY2(scanned.rows == expected, shown);
            QVERIFY2(raw == text, shown);
        }
    }
}

void TestCsv::longRecordReadsAsTheFieldScanner_data() {
    // Runs at the same two columns as the scanner's random test.
    fieldScannerMatchesParseOnRandomText_data();
}

void TestCsv::longRecordReadsAsTheFieldScanner() {
    // Each record of random text fed in stretches of any length: it ends where the scanner's
    // does, with the same field or knowing that it is longer than it keeps, and a quote left open
    // at the end is one that the scanner reports.
    QFETCH(qsizetype, column);
    QRandomGenerator random(20261219);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray text = randomText(random).replace("\xff", "y");
        const QByteArray shown = text.toPercentEncoding();
        for (qsizetype at = 0; at < text.size();) {
            // A fresh scanner starts at offset at, the start of the current record, and reads only
            // that one record as the expected result.
            core::csv::FieldScanner scanner(text, column, at);
            core::csv::FieldScanner::Record expected;
            // The text is valid UTF-8, so a CsvError here can only be a quote left open.
            bool unclosed = false;
            try {
                scanner.next(expected);
            } catch (const CsvError&) {
                unclosed = true;
            }
            // keep, from 0 to 5, is how many field bytes LongRecord holds; a longer field leaves
            // it marked as cut.
            const qsizetype keep = random.bounded(6);
            core::csv::LongRecord record(column, keep);
            qsizetype ended = -1;
            for (qsizetype p = at; p < text.size() && ended < 0;) {
                const qsizetype n = std::min<qsizetype>(random.bounded(1, 6), text.size() - p);
                // feed returns the offset in the stretch just past the record's end, or a negative
                // value while the record goes on.
                const qsizetype e = record.feed(QByteArrayView(text).sliced(p, n));
                ended = e < 0 ? -1 : p + e;
                p += n;
            }
            if (unclosed) {
                QVERIFY2(ended < 0 && record.quoteOpen(), shown);
                break;
            }
            const qsizetype end = at + expected.raw.size();  // a LF after the CR included
            // LongRecord may end a record right after a CR, where the scanner's raw also takes the
            // LF that follows, so the two ends may differ by that one byte. A record never ended
            // must reach the text's end with no quote open.
            QVERIFY2(ended < 0 ? end == text.size() && !record.quoteOpen()
                               : end == ended || (end == ended + 1 && text[ended - 1] == '\r'),
                     shown);
            QVERIFY2(record.field().has_value() == expected.field.has_value(), shown);
            if (expected.field) {
                QVERIFY2(record.cut() == (expected.field->size() > keep), shown);
                QVERIFY2(record.cut() || *record.field() == *expected.field, shown);
            }
            // The next record starts where the scanner's raw ended, so a LF after a CR is never
            // read as a record of its own.
            at = end;
        }
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

void TestCsv::piecesReadAsOnePass_data() {
    tinyPieces();
}

void TestCsv::piecesReadAsOnePass() {
    // When the pieces are trusted, their records laid end to end are those of one scanner over
    // the whole text; text without quotes is always trusted, an open quote at the end never.
    QFETCH(qsizetype, pieceBytes);
    using Records = std::vector<std::pair<QByteArray, QByteArray>>;  // raw, field ("-": none)
    auto take = [](core::csv::FieldScanner& scanner, Records& out) {
        core::csv::FieldScanner::Record record;
        while (scanner.next(record)) {
            out.emplace_back(record.raw.toByteArray(),
                             record.field ? record.field->toByteArray() : QByteArray("-"));
        }
    };
    QRandomGenerator random(20261218);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray text = randomText(random).replace("\xff", "y");
        // indexOf returns -1 when there is no LF, so from is then 0 as well.
        const qsizetype from = random.bounded(2) ? 0 : text.indexOf('\n') + 1;  // a row's start
        Records whole;
        bool quoteOpen = false;
        try {
            core::csv::FieldScanner scanner(QByteArrayView(text).sliced(from), 1);
            take(scanner, whole);
        } catch (const CsvError&) {
            quoteOpen = true;
        }
        // n cuts bound n - 1 pieces, and the callback gets piece k's index and a scanner over that
        // piece.
        const std::vector<qsizetype> cuts = core::csv::cutAtLineEnds(text, from, pieceBytes);
        std::vector<Records> pieces(cuts.size() - 1);
        const bool trusted = core::csv::scanPieces(
            text, 1, cuts,
            [&](size_t k, core::csv::FieldScanner& scanner) { take(scanner, pieces[k]); });
        Records joined;
        for (const Records& piece : pieces) {
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        const QByteArray shown = QByteArray::number(from) + ' ' + text.toPercentEncoding();
        // Trusted pieces must give the whole pass's records in order; only text with a quote may
        // leave the pieces untrusted, and an open quote at the end never lets them be trusted.
        QVERIFY2(!trusted || joined == whole, shown);
        QVERIFY2(trusted || text.contains('"'), shown);
        QVERIFY2(!trusted || !quoteOpen, shown);
    }
}

void TestCsv::encodingCheckInPiecesFailsAsOnePass_data() {
    tinyPieces();
}

void TestCsv::encodingCheckInPiecesFailsAsOnePass() {
    QFETCH(qsizetype, pieceBytes);
    QRandomGenerator random(20261219);
    for (int round = 0; round < 5000; ++round) {
        QByteArray text = randomText(random);
        if (random.bounded(3) == 0) {
            text.insert(random.bounded(int(text.size()) + 1), "\xc3");  // a sequence cut short
        }
        auto check = [&text](qsizetype bytes) {
            return readWith([&] {
                core::csv::checkUtf8(text, bytes);
                return Rows{};
            });
        };
        const Reading pieces = check(pieceBytes);
        // One byte more than the text makes a single piece even for empty text.
        const Reading whole = check(text.size() + 1);
        QVERIFY2(pieces.error == whole.error, text.toPercentEncoding().constData());
        // The one-piece check must fail exactly when utf8::isValid rejects the text.
        QCOMPARE(whole.error.isEmpty(), core::utf8::isValid(text));
    }
}

void TestCsv::appendRowMatchesFormatRow() {
    const Rows rows{
        {}, {""}, {"", ""}, {"a;b", "say \"hi\"", "line\r\nbreak"}, {u"Müller"_qs, "x"}};
    for (const Row& row : rows) {
        QByteArray out;
        // appendRow takes the number of fields and a callback that returns each field's UTF-8
        // bytes by index, and must write the same bytes as formatRow.
        core::csv::appendRow(
            out, row.size(), [&row](qsizetype i) { return row.at(i).toUtf8(); }, "\r\n");
        QCOMPARE(out, core::csv::formatRow(row, "\r\n"));
    }
}

void TestCsv::quoteCheckMatchesParse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no quotes") << QByteArray("a;b\r\nc;d");
    QTest::newRow("closed, with line breaks and ;")
        << QByteArray("h\r\n\"x\r\ny;\n\r\";1\r\n\"\"\"\"\r\nz");
    QTest::newRow("quotes inside bare fields") << QByteArray("a\"b;c\"\r\nd\"");
    QTest::newRow("quote after text after a closing quote") << QByteArray("\"a\"b\"c;d");
    QTest::newRow("open in the first row") << QByteArray("\"a;b\nc");
    QTest::newRow("open after closed quoted rows")
        << QByteArray("\"a\r\nb\";1\r\n\"c\"\n\rx;\"d\r\ne");
    QTest::newRow("open after a lone CR") << QByteArray("a\r\"b");
    QTest::newRow("open after a doubled quote") << QByteArray("h\r\n\"ab\"\"");
    QTest::newRow("lone quote") << QByteArray("\"");
    QTest::newRow("invalid UTF-8 before it") << QByteArray("\xff\n\"a");
}

void TestCsv::quoteCheckMatchesParse() {
    QFETCH(QByteArray, text);
    if (text.contains('\xff')) {
        // parse stops at the encoding first; the check finds the quote all the same.
        QVERIFY_THROWS_EXCEPTION(CsvError, core::csv::checkQuotesClosed(text));
        // With the stray byte replaced, parse can reach the quote and be compared with the check.
        text.replace('\xff', 'y');
    }
    compareQuoteCheck(text);
}

void TestCsv::quoteCheckMatchesParseOnRandomText() {
    compareOnValidRandomText(20261217, compareQuoteCheck);
}

void TestCsv::splitFormattedTakesWrittenRecordsApart_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("written");
    QTest::newRow("bare fields") << QByteArray("a;b c;;ü") << true;
    QTest::newRow("trailing empty field") << QByteArray("a;") << true;
    QTest::newRow("quoted where needed")
        << QByteArray("\"Müller; Hans\";\"say \"\"hi\"\"\";\"two\r\nlines\"") << true;
    QTest::newRow("ends in a doubled quote") << QByteArray("a;\"b\"\"\"") << true;
    // appendField would write this field without quotes, so quotes around it mark the record as
    // not written by it.
    QTest::newRow("needless quotes") << QByteArray("a;\"ohne Grund\"") << false;
    QTest::newRow("quote inside a bare field") << QByteArray("a;b\"c") << false;
    QTest::newRow("text after the closing quote") << QByteArray("\"a;b\"c;d") << false;
    QTest::newRow("quote still open") << QByteArray("a;\"b;c") << false;
    QTest::newRow("bare line break") << QByteArray("a;b\rc") << false;
    // Refused because appendField writes an empty field as nothing, so the quotes here come from
    // formatRow's rule for a lone empty field.
    QTest::newRow("lone empty field") << QByteArray("\"\"") << false;
    QTest::newRow("quoted empty field among others") << QByteArray("a;\"\";b") << false;
    // Empty text parses to no row at all, so there is no record to take apart.
    QTest::newRow("blank") << QByteArray("") << false;
}

void TestCsv::splitFormattedTakesWrittenRecordsApart() {
    QFETCH(QByteArray, record);
    QFETCH(bool, written);
    std::vector<QByteArrayView> fields;
    // Beyond this yes or no, compareSplitFormatted checks the fields themselves against
    // appendField's output.
    QCOMPARE(core::csv::splitFormatted(record, fields), written);
    compareSplitFormatted(record);
}

void TestCsv::splitFormattedMatchesFormatRowOnRandomText() {
    compareOnValidRandomText(20261218, compareSplitFormatted);
}

// Runs the tests without creating any application object.
QTEST_APPLESS_MAIN(TestCsv)
#include "tst_csv.moc"

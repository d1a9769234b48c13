#include "core/csv.h"

#include <QTest>

using core::csv::CsvError;
using core::csv::Row;
using Rows = std::vector<Row>;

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
};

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
    QTest::newRow("lf then cr is two ends") << QByteArray("\n\r") << Rows{{}, {}};
    QTest::newRow("empty fields") << QByteArray(";;\n;") << Rows{{"", "", ""}, {"", ""}};
    QTest::newRow("trailing delimiter") << QByteArray("a;\n") << Rows{{"a", ""}};
    QTest::newRow("quoted delimiter and doubled quote")
        << QByteArray("\"a;b\";\"c\"\"d\"\r\n") << Rows{{"a;b", "c\"d"}};
    QTest::newRow("quoted line breaks")
        << QByteArray("\"x\r\ny\";\"1\n2\r3\"\r\nz") << Rows{{"x\r\ny", "1\n2\r3"}, {"z"}};
    QTest::newRow("empty quoted field") << QByteArray("\"\"") << Rows{{""}};
    QTest::newRow("quote inside a bare field stays") << QByteArray("a\"b;c") << Rows{{"a\"b", "c"}};
    QTest::newRow("text after closing quote joins the field")
        << QByteArray("\"ab\"cd\"ef;\"x\" ;y") << Rows{{"abcd\"ef", "x ", "y"}};
    QTest::newRow("blank before quote is no quoting") << QByteArray(" \"a\"") << Rows{{" \"a\""}};
    QTest::newRow("cr right after closing quote") << QByteArray("\"a\"\rb") << Rows{{"a"}, {"b"}};
    QTest::newRow("nul is a character")
        << QByteArray("a\0b", 3) << Rows{{QString::fromUtf16(u"a\0b", 3)}};
    QTest::newRow("umlauts and astral")
        << QByteArray("gültig;\xF0\x9F\x98\x80\n")
        << Rows{{u"gültig"_qs, QString::fromUtf8("\xF0\x9F\x98\x80")}};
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
    QTest::newRow("line breaks quoted under lf")
        << Row{"a\rb", "c\nd", "x"} << QByteArray("\n") << QByteArray("\"a\rb\";\"c\nd\";x\n");
    QTest::newRow("empty row") << Row{} << QByteArray("\r\n") << QByteArray("\r\n");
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
    QVERIFY_THROWS_EXCEPTION(CsvError, core::csv::formatRow({QString(QChar(0xD800))}, "\n"));
}

void TestCsv::mapsShortAndLongRows() {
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
    QCOMPARE(core::csv::toMap(twice, {"1", "2", "3"}).value("a"), std::optional<QString>("3"));
    QCOMPARE(core::csv::toMap(twice, {"1", "2"}).value("a"), std::nullopt);

    auto changed = full;
    changed.values["Status"] = "verwendet";
    QCOMPARE(core::csv::fromMap(header, changed),
             (Row{"u1", "d", "verwendet", u"Anwohner persönlich"_qs}));
}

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

QTEST_APPLESS_MAIN(TestCsv)
#include "tst_csv.moc"

/*
 * Tests core::logtext, which turns values into log text. repr, reprBytes and the list and map
 * overloads write Python-style literals. printable escapes only what could break a log line.
 * reprRecord pairs a header with a row as Python's csv.DictReader does. maskToken replaces the
 * value of every "jwt" member in a raw body with ***. Each *_data slot fills a table, and its
 * partner fetches one row and compares. The last test checks maskToken against the JSON reader
 * behind core::HttpResponse, so both agree on which member names count as the token.
 */
#include "core/http.h"
#include "core/logtext.h"

#include <QJsonObject>
#include <QTest>

using Map = QList<std::pair<QString, std::optional<QString>>>;

// Qt Test runs every private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestLogText : public QObject {
    Q_OBJECT

private slots:
    void rendersTextsAsRepr_data();
    void rendersTextsAsRepr();
    void printableEscapesOnlyWhatBreaksALine_data();
    void printableEscapesOnlyWhatBreaksALine();
    void rendersListsAndMaps();
    void rendersBytesAsALiteral_data();
    void rendersBytesAsALiteral();
    void rendersRecordsAsADictReaderBuildsThem_data();
    void rendersRecordsAsADictReaderBuildsThem();
    void masksEveryTokenValue_data();
    void masksEveryTokenValue();
    void masksWhatTheAnswersReaderReadsAsTheToken_data();
    void masksWhatTheAnswersReaderReadsAsTheToken();
};

// Expected forms are Python 3's repr() of the same text.
void TestLogText::rendersTextsAsRepr_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("repr");
    QTest::newRow("plain") << u"Müller"_qs << u"'Müller'"_qs;
    QTest::newRow("empty") << QString() << "''";
    // The quote is chosen as Python does: single quotes, unless the text holds a single quote and
    // no double quote; with both kinds, single quotes win and the inner single quote gets a
    // backslash.
    QTest::newRow("single quote") << "O'Brien"
                                  << "\"O'Brien\"";
    QTest::newRow("both quotes") << "O'B \"x\""
                                 << "'O\\'B \"x\"'";
    QTest::newRow("backslash") << "a\\b"
                               << "'a\\\\b'";
    QTest::newRow("line breaks and tab") << "a\r\nb\tc"
                                         << "'a\\r\\nb\\tc'";
    // Characters below 0x20 and 0x7f take the two-digit \x form rather than being written raw.
    QTest::newRow("other control characters") << u"\x01\x1b\x7f"_qs << "'\\x01\\x1b\\x7f'";
    // Non-printable characters below 0x100 still use \x, so the no-break space and the C1 control
    // both come out as two hex digits.
    QTest::newRow("no-break space and C1") << u"a\u00a0b\u0085"_qs << "'a\\xa0b\\x85'";
    QTest::newRow("line separator") << u"a\u2028b"_qs << "'a\\u2028b'";
    QTest::newRow("astral letter stays") << u"\U0001D49C"_qs << u"'\U0001D49C'"_qs;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "'\\ud800'";
}

void TestLogText::rendersTextsAsRepr() {
    QFETCH(QString, text);
    QFETCH(QString, repr);
    QCOMPARE(core::logtext::repr(text), repr);
}

void TestLogText::printableEscapesOnlyWhatBreaksALine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printable");
    // Only line breaks and other control characters are escaped, so a forged record stays on the
    // line of the real one and cannot pose as a record of its own.
    QTest::newRow("forged record") << "<html>\r\n2024-01-01 00:00:00 - ERROR - gefälscht"
                                   << "<html>\\r\\n2024-01-01 00:00:00 - ERROR - gefälscht";
    // Quotes and backslashes are not escaped, so a literal backslash followed by n and a real line
    // feed both print as \n.
    QTest::newRow("quotes and backslashes stay") << "'a' \"b\" \\n"
                                                 << "'a' \"b\" \\n";
    QTest::newRow("escape and NUL") << u"\x1b[31m\0x"_qs << "\\x1b[31m\\x00x";
    QTest::newRow("paragraph separator") << u"a\u2029b"_qs << "a\\u2029b";
}

void TestLogText::printableEscapesOnlyWhatBreaksALine() {
    QFETCH(QString, text);
    QFETCH(QString, printable);
    QCOMPARE(core::logtext::printable(text), printable);
}

void TestLogText::rendersListsAndMaps() {
    // Elements go through the text repr, so "a'b" gets double quotes; map entries keep their
    // order, and a std::nullopt value prints as None.
    QCOMPARE(core::logtext::repr(QStringList{}), "[]");
    QCOMPARE(core::logtext::repr(QStringList{"UUID", "a'b"}), "['UUID', \"a'b\"]");
    QCOMPARE(core::logtext::repr(Map{}), "{}");
    QCOMPARE(core::logtext::repr(Map{{"UUID", "u\n1"}, {"Status", std::nullopt}}),
             "{'UUID': 'u\\n1', 'Status': None}");
}

void TestLogText::rendersRecordsAsADictReaderBuildsThem_data() {
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QString>("repr");
    // Each header name takes the value at its own position in the row.
    QTest::newRow("full row") << QStringList{"UUID", "Status"} << QStringList{"u", "s"}
                              << "{'UUID': 'u', 'Status': 's'}";
    // Names past the end of a short row get None.
    QTest::newRow("short row") << QStringList{"UUID", "Status"} << QStringList{"u"}
                               << "{'UUID': 'u', 'Status': None}";
    // Values past the end of the header are gathered as a list under a None key.
    QTest::newRow("long row") << QStringList{"UUID"} << QStringList{"u", "x", "y"}
                              << "{'UUID': 'u', None: ['x', 'y']}";
    QTest::newRow("no header") << QStringList{} << QStringList{"x"} << "{None: ['x']}";
    // A repeated name keeps the place of its first occurrence but takes its last value: a gets 1,
    // is later overwritten with 3, and still comes before b.
    QTest::newRow("repeated name: first place, last value")
        << QStringList{"a", "b", "a"} << QStringList{"1", "2", "3"} << "{'a': '3', 'b': '2'}";
    // The second a falls past the row's end, so its None replaces the 1 of the first a.
    QTest::newRow("repeated name beyond a short row")
        << QStringList{"a", "b", "a"} << QStringList{"1", "2"} << "{'a': None, 'b': '2'}";
}

void TestLogText::rendersRecordsAsADictReaderBuildsThem() {
    QFETCH(QStringList, header);
    QFETCH(QStringList, row);
    QFETCH(QString, repr);
    QCOMPARE(core::logtext::reprRecord(header, row), repr);
}

void TestLogText::rendersBytesAsALiteral_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    // Byte literals follow Python's bytes repr, with the quote chosen by the same rule as for
    // text.
    QTest::newRow("empty") << QByteArray() << "b''";
    QTest::newRow("JSON") << QByteArray(R"({"a": [1, "x"]})") << R"(b'{"a": [1, "x"]}')";
    QTest::newRow("single quote only: double quotes") << QByteArray("it's") << R"(b"it's")";
    QTest::newRow("both quotes: the single one escaped")
        << QByteArray(R"(it's "x")") << R"(b'it\'s "x"')";
    // Backslash, tab, line feed and carriage return use their named escapes; other bytes below
    // 0x20 use \x.
    QTest::newRow("control characters")
        << QByteArray("a\\b\tc\nd\re\x01\x1f") << R"(b'a\\b\tc\nd\re\x01\x1f')";
    // Every byte from 0x7f upward is written as \x with lower-case hex, even where the bytes form
    // valid UTF-8.
    QTest::newRow("outside ASCII, lower-case hex")
        << QByteArray("g\xc3\xbc\x7f\xff") << R"(b'g\xc3\xbc\x7f\xff')";
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << R"(b'a\x00b')";
}

void TestLogText::rendersBytesAsALiteral() {
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QCOMPARE(core::logtext::reprBytes(value), shown);
}

// The body is masked as bytes: it may be broken JSON or no UTF-8 at all.
void TestLogText::masksEveryTokenValue_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // "jwt" as a value rather than a name triggers nothing, and the byte that is not UTF-8 passes
    // through untouched.
    QTest::newRow("no token: as it is")
        << QByteArray("{\"user\":{\"lastname\":\"Wei\xdf\"},\"x\":\"jwt\"}\r\n")
        << QByteArray("{\"user\":{\"lastname\":\"Wei\xdf\"},\"x\":\"jwt\"}\r\n");
    QTest::newRow("one, bytes around kept") << QByteArray("{\"jwt\":\"eyJ.a.b\",\"n\":\"\xdf\"}")
                                            << QByteArray("{\"jwt\":\"***\",\"n\":\"\xdf\"}");
    // Blanks on either side of the colon are kept; only the value itself is replaced.
    QTest::newRow("blanks around the colon")
        << QByteArray("{\"jwt\" \t:\r\n \"eyJ\"}") << QByteArray("{\"jwt\" \t:\r\n \"***\"}");
    QTest::newRow("escaped quotes and backslashes in the value")
        << QByteArray(R"({"jwt":"a\"b\\","c":"\"d"})") << QByteArray(R"({"jwt":"***","c":"\"d"})");
    // The body is never parsed as a whole, so members are found even in broken JSON and at any
    // depth.
    QTest::newRow("several, nested and in broken JSON")
        << QByteArray(R"(<p>{"jwt":"a","d":{"jwt":"b"},"l":[{"jwt" : "c"}],)")
        << QByteArray(R"(<p>{"jwt":"***","d":{"jwt":"***"},"l":[{"jwt" : "***"}],)");
    QTest::newRow("name spelled with escapes")
        << QByteArray(R"({"\u006Aw\u0074":"a"})") << QByteArray(R"({"\u006Aw\u0074":"***"})");
    // A backslash before a letter that is no JSON escape is dropped, so \jwt and j\wt both read as
    // jwt.
    QTest::newRow("name with escaped letters")
        << QByteArray(R"({"\jwt":"a","j\wt":"b","\j\u0077t":"c"})")
        << QByteArray(R"({"\jwt":"***","j\wt":"***","\j\u0077t":"***"})");
    // A scalar is replaced up to its last character, so the blank before the closing brace stays.
    QTest::newRow("a number, true, false and null go whole")
        << QByteArray(R"([{"jwt":12345},{"jwt":true,"n":1},{"\jwt" : false },{"jwt":null}])")
        << QByteArray(R"([{"jwt":***},{"jwt":***,"n":1},{"\jwt" : *** },{"jwt":***}])");
    // An object or array goes whole up to its matching bracket; brackets inside its strings, such
    // as "}x" and "]", are not counted.
    QTest::newRow("an object and an array go whole, brackets in their strings included")
        << QByteArray(
               R"({"jwt":{"t":"}x","a":[1,"]"]},"l":["jwt",{"j\wt":["e",{"y":"J"}]}],"n":2})")
        << QByteArray(R"({"jwt":***,"l":["jwt",{"j\wt":***}],"n":2})");
    // A container that never closes is masked to the end of the body, whatever bytes it holds.
    QTest::newRow("an object not UTF-8, cut off")
        << QByteArray("{\"\\jwt\":{\"t\":\"\xff\xfe eyJ") << QByteArray("{\"\\jwt\":***");
    // With no value after the colon there is nothing to replace, so the body stays as it is.
    QTest::newRow("no value after the colon")
        << QByteArray(R"({"jwt":,"jwt": })") << QByteArray(R"({"jwt":,"jwt": })");
    QTest::newRow("empty value") << QByteArray(R"({"jwt":""})") << QByteArray(R"({"jwt":"***"})");
    // A cut-off string keeps its opening quote, and no closing quote is added.
    QTest::newRow("value cut off")
        << QByteArray(R"({"jwt":"eyJ.a)") << QByteArray(R"({"jwt":"***)");
    QTest::newRow("value cut off after a backslash")
        << QByteArray(R"({"jwt":"eyJ\)") << QByteArray(R"({"jwt":"***)");
    // Only the exact name matches, case included; jw\t unescapes to "jw" and a tab, so it is not
    // jwt.
    QTest::newRow("other names and values stay")
        << QByteArray(R"({"jwt2":"a","xjwt":"b","JWT":"c","jw\t":"d","k":"jwt"})")
        << QByteArray(R"({"jwt2":"a","xjwt":"b","JWT":"c","jw\t":"d","k":"jwt"})");
}

void TestLogText::masksEveryTokenValue() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, shown);
    QCOMPARE(core::logtext::maskToken(body), shown);
}

void TestLogText::masksWhatTheAnswersReaderReadsAsTheToken_data() {
    QTest::addColumn<QByteArray>("name");  // as it stands between the quotes
    for (const char* name : {"jwt",          R"(\u006awt)", R"(\u006Awt)",
                             R"(j\u0077t)",  R"(jw\u0074)", R"(\u006A\u0077\u0074)",
                             R"(\jwt)",      R"(j\wt)",     R"(\j\wt)",
                             R"(\j\u0077t)", R"(jw\t)",     R"(\/jwt)",
                             R"(\u06awt)",   R"(\u0x6awt)", R"(\u+06awt)",
                             R"(\U006awt)",  R"(\u006a)",   "JWT",
                             "jwt ",         "jw",          "jwtt",
                             "\xc1\xaawt",   R"(jwt\u0000)"}) {
        QTest::newRow(name) << QByteArray(name);
    }
}

// The answer's own reader decides which member is the token: whatever name it reads as "jwt" is
// masked, and only such a name (a name it refuses makes no token either).
void TestLogText::masksWhatTheAnswersReaderReadsAsTheToken() {
    QFETCH(QByteArray, name);
    // The value is an array, so masking must replace the whole container, and the marker word
    // appears only inside it.
    const QByteArray body = "{\"" + name + "\": [\"eyJ.geheim\"]}";
    bool token = false;
    // When the reader rejects the body it throws HttpError, token stays false, and the body must
    // then come back unchanged.
    try {
        token = core::HttpResponse{200, body, {}}.json().toObject().contains(QStringLiteral("jwt"));
    } catch (const core::HttpError&) {
    }
    const QByteArray masked = core::logtext::maskToken(body);
    // The marker word is gone exactly when the reader sees a jwt member.
    QCOMPARE(!masked.contains("geheim"), token);
    // A masked body keeps everything but the value, including the blank after the colon.
    QCOMPARE(masked, token ? "{\"" + name + "\": ***}" : body);
}

// These tests need no application object or event loop.
QTEST_APPLESS_MAIN(TestLogText)
#include "tst_logtext.moc"

// Answer bodies in console lines and alerts: the byte-literal form the office's tools print.
#include "core/pyrepr.h"

#include <QtTest>

// Checks core::pyrepr::bytes through a data-driven QtTest: bytes_data adds one row per case,
// holding the input bytes and the expected text, and bytes fetches each row and compares. The rows
// pin down the choice of quotes, the escapes for backslash, tab, newline and carriage return, and
// lower-case \x hex for other control bytes, NUL and bytes outside printable ASCII.
class TestPyrepr : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
};

void TestPyrepr::bytes_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QByteArray() << "b''";
    QTest::newRow("JSON") << QByteArray(R"({"a": [1, "x"]})") << R"(b'{"a": [1, "x"]}')";
    QTest::newRow("single quote only: double quotes") << QByteArray("it's") << R"(b"it's")";
    QTest::newRow("both quotes: the single one escaped")
        << QByteArray(R"(it's "x")") << R"(b'it\'s "x"')";
    QTest::newRow("control characters")
        << QByteArray("a\\b\tc\nd\re\x01\x1f") << R"(b'a\\b\tc\nd\re\x01\x1f')";
    QTest::newRow("outside ASCII, lower-case hex")
        << QByteArray("g\xc3\xbc\x7f\xff") << R"(b'g\xc3\xbc\x7f\xff')";
    // The explicit size of 3 keeps the embedded NUL, because the const char* constructor alone
    // would stop at it.
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << R"(b'a\x00b')";
}

void TestPyrepr::bytes() {
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QCOMPARE(core::pyrepr::bytes(value), shown);
}

QTEST_GUILESS_MAIN(TestPyrepr)
#include "tst_pyrepr.moc"

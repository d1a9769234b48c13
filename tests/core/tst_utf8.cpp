/*
 * Checks the UTF-8 helpers against Qt's own conversions. Each validation row feeds the same bytes
 * to the whole-buffer check, the decoder, a piece checker cut at every offset and a piece checker
 * fed one byte at a time. It then compares the decoded text with QStringDecoder, or the reported
 * offset and reason with the row. Encoding is compared with QString::fromUcs4 on both sides of
 * each UTF-8 length boundary. Trimming is compared with QString::trimmed on the decoded text, and
 * the test also checks that the trimmed view points into the input.
 */
#include "core/utf8.h"

#include <QStringDecoder>
#include <QTest>

class TestUtf8 : public QObject {
    Q_OBJECT

private slots:
    void validationAndDecodingAgree_data();
    void validationAndDecodingAgree();
    void encodesEveryLength();
    void trimsAsQStringDoes_data();
    void trimsAsQStringDoes();
};

// An empty reason marks valid input. Long ASCII prefixes run through the eight-byte path.
// A check in pieces agrees with the check of the whole, wherever the text is cut.
void TestUtf8::validationAndDecodingAgree_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Only compared when decoding fails, so valid rows carry -1 without it ever being read.
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<QString>("reason");

    // Sixteen bytes, so whatever a row appends to it begins at offset 16; this is one full block
    // for the fast path.
    const QByteArray ascii("Hauptstrasse 12;");
    QTest::newRow("empty") << QByteArray() << qsizetype(-1) << QString();
    QTest::newRow("ascii") << ascii << qsizetype(-1) << QString();
    QTest::newRow("every length") << ascii + "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80" + ascii
                                  << qsizetype(-1) << QString();
    QTest::newRow("boundaries") << QByteArray("\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF")
                                << qsizetype(-1) << QString();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") << qsizetype(-1) << QString();
    // The offset is 16 + 4 = 20: the lead byte itself, although the reason names its continuation,
    // so a failure points at the start of the broken sequence.
    QTest::newRow("latin-1 after fast path")
        << ascii + "Stra\xDF" + "e" << qsizetype(20) << "invalid continuation byte";
    QTest::newRow("overlong two bytes")
        << QByteArray("\xC1\xBF") << qsizetype(0) << "invalid start byte";
    QTest::newRow("overlong three bytes")
        << QByteArray("\xE0\x9F\xBF") << qsizetype(0) << "invalid continuation byte";
    // The leading ASCII byte moves the start of the bad sequence, and with it the expected offset,
    // to 1.
    QTest::newRow("encoded surrogate")
        << QByteArray("a\xED\xA0\x80") << qsizetype(1) << "invalid continuation byte";
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << qsizetype(0) << "invalid continuation byte";
    QTest::newRow("bad third byte")
        << QByteArray("\xE2\x82\x41") << qsizetype(0) << "invalid continuation byte";
    // The offset is ascii.size(), 16, where the unfinished sequence begins.
    QTest::newRow("cut after first byte")
        << ascii + "\xF0" << ascii.size() << "unexpected end of data";
    QTest::newRow("cut inside") << QByteArray("\xF0\x9F\x98") << qsizetype(0)
                                << "unexpected end of data";
    QTest::newRow("stray continuation")
        << QByteArray("x\x80") << qsizetype(1) << "invalid start byte";
    // Sixteen-byte blocks of ASCII and two-byte characters pass in one step; a character across
    // a block's edge, or any other byte from 0x80, takes the path byte by byte.
    const QByteArray umlauts(
        "M\xC3\xBCller;Gr\xC3\xB6\xC3\x9F"
        "e;");
    // Two copies fill bytes 0 to 31, the five bytes after them end at 36, and the last copy starts
    // at 37, off the block edges.
    QTest::newRow("two-byte characters in blocks")
        << umlauts + umlauts + "abc\xC3\xA4" + umlauts << qsizetype(-1) << QString();
    // Fifteen digits put the two-byte character at offsets 15 and 16, across the first edge.
    QTest::newRow("character across a block's edge")
        << QByteArray("123456789012345\xC3\xA4") + umlauts << qsizetype(-1) << QString();
    QTest::newRow("continuation first in a block")
        << QByteArray("1234567890123456\xA4") + umlauts << qsizetype(16) << "invalid start byte";
    // The first continuation completes the character at 2 and 3, so the second, at 4, is judged as
    // a start byte.
    QTest::newRow("two continuations in a block")
        << QByteArray("ab\xC3\xA4\xA4") + umlauts << qsizetype(4) << "invalid start byte";
    // The failure is reported at the lead, offset 2, not at the letter that follows it.
    QTest::newRow("lead without continuation in a block")
        << QByteArray("ab\xC3z") + umlauts << qsizetype(2) << "invalid continuation byte";
    QTest::newRow("overlong lead in a block")
        << QByteArray("ab\xC0\xA4") + umlauts << qsizetype(2) << "invalid start byte";
}

void TestUtf8::validationAndDecodingAgree() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    QFETCH(QString, reason);

    core::utf8::Failure failure;
    const std::optional<QString> text = core::utf8::decode(bytes, &failure);
    // The whole-buffer check and the decoder must both accept exactly the rows that expect no
    // reason.
    QCOMPARE(core::utf8::isValid(bytes), reason.isEmpty());
    QCOMPARE(text.has_value(), reason.isEmpty());
    // The same text in pieces, cut at every place, and a byte at a time.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        core::utf8::PieceCheck check;
        // The && skips the second piece once the first is refused, so a refusal is allowed only
        // for invalid rows; finish alone must give the verdict. A sequence cut between the pieces
        // must therefore be carried over, and a truncated end must still fail in finish.
        const bool added = check.add(bytes.first(cut)) && check.add(bytes.sliced(cut));
        const QByteArray at = "cut at " + QByteArray::number(cut);
        QVERIFY2(added || !reason.isEmpty(), at.constData());
        QVERIFY2(check.finish() == reason.isEmpty(), at.constData());
    }
    core::utf8::PieceCheck bytewise;
    for (const char c : bytes) {
        // The return of add is ignored here; only finish is judged for the byte-at-a-time feed.
        bytewise.add(QByteArrayView(&c, 1));
    }
    QCOMPARE(bytewise.finish(), reason.isEmpty());
    if (text) {
        // Qt's decoder as the reference, told to keep a byte-order mark as text like ours does.
        QStringDecoder reference(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QCOMPARE(*text, QString(reference.decode(bytes)));
    } else {
        // The failure is only read when decoding fails, since valid rows carry no offset or
        // reason.
        QCOMPARE(failure.offset, offset);
        QCOMPARE(QString::fromLatin1(failure.reason), reason);
    }
}

void TestUtf8::encodesEveryLength() {
    for (const char32_t cp :
         {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        // Four bytes is the longest UTF-8 sequence; encode returns the position after the last
        // byte it wrote, so end - buffer is the length.
        char buffer[4];
        const char* end = core::utf8::encode(buffer, cp);
        const QByteArray bytes(buffer, end - buffer);
        QCOMPARE(bytes, QString::fromUcs4(&cp, 1).toUtf8());
    }
}

// QString::trimmed on the decoded text is the reference; the trimmed bytes lie within the input.
void TestUtf8::trimsAsQStringDoes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("trimmed");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Vertical tab and form feed count as white space for QString::trimmed, so they are cut as
    // well.
    QTest::newRow("white space only") << QByteArray(" \t\r\n\v\f") << QByteArray();
    QTest::newRow("ASCII blanks and line ends")
        << QByteArray(" \tu1; o ;c\r\n") << QByteArray("u1; o ;c");
    QTest::newRow("no-break space, U+0085, ideographic space")
        << QByteArray("\xC2\xA0\xC2\x85x y\xE3\x80\x80") << QByteArray("x y");
    QTest::newRow("line and paragraph separators")
        << QByteArray("\xE2\x80\xA8x\xE2\x80\xA9") << QByteArray("x");
    // Only the outer ASCII spaces go; the characters inside them stay as bytes.
    QTest::newRow("byte-order mark and zero-width space are no white space")
        << QByteArray(" \xEF\xBB\xBFx\xE2\x80\x8B ") << QByteArray("\xEF\xBB\xBFx\xE2\x80\x8B");
    QTest::newRow("information separators are no white space")
        << QByteArray("\x1Cx\x1F") << QByteArray("\x1Cx\x1F");
    QTest::newRow("characters of every length at the ends")
        << QByteArray(" \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 ")
        << QByteArray("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
}

void TestUtf8::trimsAsQStringDoes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, trimmed);

    const QByteArrayView result = core::utf8::trimmed(bytes);
    QCOMPARE(result.toByteArray(), trimmed);
    // Every row is valid UTF-8, so the optional returned by decode is dereferenced without a
    // check.
    QCOMPARE(result.toByteArray(), core::utf8::decode(bytes)->trimmed().toUtf8());
    // An empty view may point anywhere, so the bounds are only checked when the result has bytes.
    QVERIFY(result.isEmpty() ||
            (result.data() >= bytes.constData() &&
             result.data() + result.size() <= bytes.constData() + bytes.size()));
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"

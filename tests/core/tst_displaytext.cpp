/*
 * Table-driven checks that core::displayText returns text up to maxChars UTF-16 units unchanged,
 * and otherwise cuts it and appends one ellipsis character. Markup is counted as plain text, and a
 * surrogate pair is never split.
 */
#include "core/displaytext.h"

#include <QTest>

class TestDisplayText : public QObject {
    Q_OBJECT

private slots:
    void cutsLongTextOnly_data();
    void cutsLongTextOnly();
};

void TestDisplayText::cutsLongTextOnly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("maxChars");
    QTest::addColumn<QString>("shown");

    // U+2026 is the single horizontal-ellipsis character, so a cut adds one character, not three
    // dots.
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("empty") << QString() << qsizetype(3) << QString();
    QTest::newRow("shorter") << QStringLiteral("ab") << qsizetype(3) << QStringLiteral("ab");
    QTest::newRow("exactly the limit")
        << QStringLiteral("abc") << qsizetype(3) << QStringLiteral("abc");
    QTest::newRow("one over") << QStringLiteral("abcd") << qsizetype(3)
                              << QStringLiteral("abc") + ellipsis;
    QTest::newRow("markup kept as text")
        << QStringLiteral("<b>fett</b>") << qsizetype(5) << QStringLiteral("<b>fe") + ellipsis;
    // U+1F600 is two UTF-16 units: cutting between them would leave half a character.
    QTest::newRow("surrogate pair not split")
        << QString::fromUcs4(U"ab\U0001F600cd") << qsizetype(3) << QStringLiteral("ab") + ellipsis;
    // The limit counts UTF-16 units: "a" plus the two-unit emoji is exactly 3, so the pair stays
    // whole and only "cd" is cut.
    QTest::newRow("surrogate pair inside the limit")
        << QString::fromUcs4(U"a\U0001F600cd") << qsizetype(3)
        << QString::fromUcs4(U"a\U0001F600") + ellipsis;
    // The row follows core::kDisplayChars: one character over gives that many x's plus the
    // ellipsis.
    QTest::newRow("default limit")
        << QString(core::kDisplayChars + 1, QLatin1Char('x')) << core::kDisplayChars
        << QString(core::kDisplayChars, QLatin1Char('x')) + ellipsis;
}

void TestDisplayText::cutsLongTextOnly() {
    QFETCH(QString, text);
    QFETCH(qsizetype, maxChars);
    QFETCH(QString, shown);
    QCOMPARE(core::displayText(text, maxChars), shown);
}

QTEST_MAIN(TestDisplayText)
#include "tst_displaytext.moc"

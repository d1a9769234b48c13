/*
 * Tests core::IniFile, which parses INI text into ordered sections of case-insensitive keys and
 * reads values that may contain %(name)s references and %% escapes. It converts values to booleans
 * and integers and serialises the whole file with CRLF line ends. Serialised output must parse
 * back to the same text. Errors are compared through the IniError messages that
 * testsupport::errorOf returns. Further tests bound the cost of nested references, keep set from
 * adding lines that read back as other keys, and make load refuse anything but a plain file.
 */
#include "core/ini.h"
#include "support/errortext.h"
#include "support/otheruser.h"
#include "support/workdir.h"

#include <QtTest>

#include <sys/stat.h>

using core::IniError;
using core::IniFile;
using testsupport::errorOf;

class TestIni : public QObject {
    Q_OBJECT

private slots:
    void readAndRewrite_data();
    void readAndRewrite();
    void unreadable_data();
    void unreadable();
    void values_data();
    void values();
    void percentOnRead_data();
    void percentOnRead();
    void nestedReferencesStayBounded();
    void expansionBounded_data();
    void expansionBounded();
    void readingEveryValueOfALargeSection();
    void readsFollowChanges();
    void percentOnStore_data();
    void percentOnStore();
    void booleans_data();
    void booleans();
    void integers_data();
    void integers();
    void missingSectionOrKey();
    void setKeepsOrder();
    void setRefusesNamesThatDoNotReadBack();
    void lineBreaksInValuesStayInTheirKey();
    void emptyAndMissingFiles();
    void saveRewritesWholeFile();
    void failedSaveWritesNothing();
    void unreadableExistingFileIsAnError();
    void nothingButAPlainFileIsRead_data();
    void nothingButAPlainFileIsRead();
};

void TestIni::readAndRewrite_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("order of sections and keys kept")
        << QByteArray("[B]\nz = 1\na = 2\n[A]\nk = v\n")
        << QByteArray("[B]\r\nz = 1\r\na = 2\r\n\r\n[A]\r\nk = v\r\n\r\n");
    // Comment lines, indented or not, are not kept.
    QTest::newRow("comments dropped, indented ones too")
        << QByteArray("# top\n[S]\n; c\nkey = v\n  # more\n")
        << QByteArray("[S]\r\nkey = v\r\n\r\n");
    QTest::newRow("keys lower-cased, ':' separator")
        << QByteArray("[S]\nURL = x\nMiXeD:y\n")
        << QByteArray("[S]\r\nurl = x\r\nmixed = y\r\n\r\n");
    // Only the first '=' or ':' separates key from value; later separators are value text.
    QTest::newRow("first separator splits") << QByteArray("[S]\na: b = c\nd = e: f\n")
                                            << QByteArray("[S]\r\na = b = c\r\nd = e: f\r\n\r\n");
    QTest::newRow("blanks around key and value dropped")
        << QByteArray("[S]\n  k  =   v w  \t\n") << QByteArray("[S]\r\nk = v w\r\n\r\n");
    QTest::newRow("empty value") << QByteArray("[S]\nk =\nm:\n")
                                 << QByteArray("[S]\r\nk = \r\nm = \r\n\r\n");
    // A line indented deeper than its key continues the value, and an inner empty line belongs to
    // it. On writing, each continuation line gets a tab and trailing empty lines are dropped.
    QTest::newRow("continuation with inner empty line, trailing ones dropped")
        << QByteArray("[S]\nk = a\n  b\n\n  c\n\n\n[T]\n")
        << QByteArray("[S]\r\nk = a\r\n\tb\r\n\t\r\n\tc\r\n\r\n[T]\r\n\r\n");
    QTest::newRow("value starting on the next line")
        << QByteArray("[S]\nk =\n  b\n") << QByteArray("[S]\r\nk = \r\n\tb\r\n\r\n");
    // Indentation is compared with the key line's own, so a second key at the same indent starts a
    // new key, while a deeper one continues.
    QTest::newRow("same indent is a new key")
        << QByteArray("[S]\n  k = 1\n  m = 2\n") << QByteArray("[S]\r\nk = 1\r\nm = 2\r\n\r\n");
    QTest::newRow("deeper indent continues")
        << QByteArray("[S]\n  k = 1\n    m = 2\n") << QByteArray("[S]\r\nk = 1\r\n\tm = 2\r\n\r\n");
    // An indented "[T]" is value text, not a header.
    QTest::newRow("indented header continues")
        << QByteArray("[S]\nk = 1\n  [T]\n") << QByteArray("[S]\r\nk = 1\r\n\t[T]\r\n\r\n");
    QTest::newRow("CRLF, CR and LF line ends")
        << QByteArray("[S]\r\nk = 1\rm = 2\nn = 3")
        << QByteArray("[S]\r\nk = 1\r\nm = 2\r\nn = 3\r\n\r\n");
    // The name runs to the last ']' in the line, so "[a]b]" names section "a]b". In "[Api]
    // trailing" the text after ']' is dropped.
    QTest::newRow("section name exact, text after ']' ignored")
        << QByteArray("[Api] trailing\nk = 1\n[a]b]\n")
        << QByteArray("[Api]\r\nk = 1\r\n\r\n[a]b]\r\n\r\n");
    QTest::newRow("same key in two sections")
        << QByteArray("[S]\nk=1\n[T]\nk=2\n")
        << QByteArray("[S]\r\nk = 1\r\n\r\n[T]\r\nk = 2\r\n\r\n");
    // Values are stored with their percent signs as written; %% becomes % only when a value is
    // read.
    QTest::newRow("percent signs stored raw")
        << QByteArray("[S]\nk = %%x\nm = 5%\n") << QByteArray("[S]\r\nk = %%x\r\nm = 5%\r\n\r\n");
    QTest::newRow("non-ASCII text") << QByteArray("[S]\nort = M\xc3\xbcnchen\n")
                                    << QByteArray("[S]\r\nort = M\xc3\xbcnchen\r\n\r\n");
    // Text with no section serialises to nothing, not even a line end.
    QTest::newRow("empty file") << QByteArray() << QByteArray();
    QTest::newRow("only comments and blank lines")
        << QByteArray("\n\n# x\n; y\n   \n") << QByteArray();
}

void TestIni::readAndRewrite() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    // The second round checks that serialised text is a fixed point, so repeated load-save cycles
    // change nothing further.
    const QByteArray once = IniFile::parse(text).serialize();
    QCOMPARE(once, written);
    QCOMPARE(IniFile::parse(once).serialize(), once);
}

void TestIni::unreadable_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("repeated section")
        << QByteArray("[S]\nk = 1\n[T]\n[S]\n") << "[line 4]: section 'S' already exists";
    // Keys match without regard to case, so KEY repeats key, and the message uses the lower-cased
    // name.
    QTest::newRow("repeated key, other case")
        << QByteArray("[S]\nkey = 1\nKEY = 2\n")
        << "[line 3]: option 'key' in section 'S' already exists";
    // A key line before the first header is an error even when a section follows later.
    QTest::newRow("key before any section") << QByteArray("k = 1\n[S]\n") << "no section headers";
    QTest::newRow("indented key before any section")
        << QByteArray("  k = 1\n") << "no section headers";
    // "[]" names no section, so the key-less file has no header at all.
    QTest::newRow("empty brackets are no section") << QByteArray("[]\n") << "no section headers";
    // Text parsed from memory is named '<string>' in the message.
    QTest::newRow("line without separator")
        << QByteArray("[S]\nk = 1\njunk\n") << "parsing errors: '<string>' [line 3]: 'junk'";
    QTest::newRow("empty key") << QByteArray("[S]\n= v\n") << "[line 2]: '= v'";
    // Bytes that do not decode in the local encoding make parse throw instead of loading altered
    // text.
    QTest::newRow("bytes outside the local encoding")
        << QByteArray("[S]\nort = M\xfcnchen\n") << "not text in the local encoding";
}

void TestIni::unreadable() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString message = errorOf<IniError>([&] { IniFile::parse(text); });
    QVERIFY2(message.contains(error), qPrintable(message));
}

void TestIni::values_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("blanks dropped") << QByteArray("[S]\n  path   =   G:/a b.csv   \n") << "path"
                                    << "G:/a b.csv";
    QTest::newRow("upper-case lookup") << QByteArray("[S]\nurl = x\n") << "URL"
                                       << "x";
    // Continuation lines are joined with '\n' and lose their indent; the inner empty line stays as
    // an empty line.
    QTest::newRow("continuation joined with line feeds")
        << QByteArray("[S]\nk = a\r\n\tb\r\n\r\n   c\r\n") << "k"
        << "a\nb\n\nc";
    // A comment line between continuation lines is skipped without ending the value.
    QTest::newRow("comment inside a value skipped")
        << QByteArray("[S]\nk = a\n# note\n  b\n") << "k"
        << "a\nb";
    QTest::newRow("double percent reads as one") << QByteArray("[S]\nk = 100%%\n") << "k"
                                                 << "100%";
}

void TestIni::values() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(IniFile::parse(text).get("S", key), value);
}

void TestIni::percentOnRead_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // empty: an error naming the key
    QTest::newRow("%% is %") << "h"
                             << "%%";
    QTest::newRow("reference") << "b"
                               << "1%";
    QTest::newRow("reference, key in upper case, nested") << "c"
                                                          << "1%-x";
    QTest::newRow("lone percent") << "d"
                                  << "";
    QTest::newRow("reference to a missing key") << "e"
                                                << "";
    QTest::newRow("reference to itself") << "f"
                                         << "";
    QTest::newRow("unclosed reference") << "g"
                                        << "";
    QTest::newRow("reference without s") << "i"
                                         << "";
    QTest::newRow("loop, key holding a percent sign") << "l%2"
                                                      << "";
}

void TestIni::percentOnRead() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    // b refers to a; c refers to b as "B", so reference names ignore case. d has a lone %, e names
    // a missing key, f names itself, g is unclosed, i ends in d instead of s, and l%2 refers to
    // itself under another case. Traced: b is "1" + "%" = "1%", c is "1%-x", and h's two %% read
    // as "%%".
    const IniFile ini = IniFile::parse(
        "[S]\na = 1\nb = %(a)s%%\nc = %(B)s-x\nd = 50%\ne = %(zz)s\nf = %(f)s\ng = %(a\n"
        "h = %%%%\ni = %(a)d\nl%2 = %(L%2)s\n");
    if (!value.isEmpty()) {
        QCOMPARE(ini.get("S", key), value);
        return;
    }
    // Each error names the key and section being read.
    const QString message = errorOf<IniError>([&] { ini.get("S", key); });
    QVERIFY2(message.contains(QStringLiteral("option '%1' in section 'S'").arg(key)),
             qPrintable(message));
    // value() throws the same error as get() for a key that exists but cannot be expanded, though
    // missingSectionOrKey shows it returns empty for an absent key.
    QCOMPARE(errorOf<IniError>([&] { ini.value("S", key); }), message);
}

void TestIni::nestedReferencesStayBounded() {
    // Each level names the next one eight times: 8^10 copies if nothing stops the expansion.
    QByteArray text = "[S]\nk0 = xxxxxxxxxxxxxxxx%%\n";
    // Level n holds eight references to level n-1, so k1 expands to 8 copies of k0 and k2 to 64.
    for (int level = 1; level <= 10; ++level) {
        text += "k" + QByteArray::number(level) + " = ";
        for (int i = 0; i < 8; ++i) {
            text += "%(k" + QByteArray::number(level - 1) + ")s";
        }
        text += '\n';
    }
    const IniFile ini = IniFile::parse(text);
    // k0 reads as 16 x's plus one '%', 17 characters, so k2 is 64 * 17 = 1088.
    QCOMPARE(ini.get("S", "k2").size(), 64 * 17);
    // k10 would be 8^10 * 17 characters; reading it must fail with an error naming k10 instead.
    const QString message = errorOf<IniError>([&] { ini.get("S", "k10"); });
    QVERIFY2(message.contains("option 'k10' in section 'S'"), qPrintable(message));
}

// What references make of a value is bounded, and each key is worked out once per read however
// often it is referenced: reference by reference, the first row alone takes 8 * 10^12 steps.
void TestIni::expansionBounded_data() {
    QTest::addColumn<QByteArray>("section");  // the lines of [S]
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");  // empty: `value` is read

    const auto times = [](const QByteArray& text, int n) { return text.repeated(n); };
    const QString tooLong = QStringLiteral("exceeds 65536 characters");

    // firstname names lastname 20000 times and lastname names telephone 20000 times, so the rows
    // differ only in what telephone holds.
    const QByteArray hostile = "firstname = " + times("%(lastname)s", 20000) +
                               "\nlastname = " + times("%(telephone)s", 20000) + "\n";
    // username is empty, so every expansion is empty and no length bound is reached; the row
    // finishes only if repeated keys are not worked out again.
    QTest::newRow("names of references, three deep, to an empty value")
        << hostile + "telephone = " + times("%(username)s", 20000) + "\nusername = \n"
        << "firstname" << QString() << QString();
    // lastname alone would be 20000 * 8 = 160000 characters, past 65536, so reading firstname
    // fails with the length error named for firstname.
    QTest::newRow("names of references to a short value")
        << hostile + "telephone = 0711 123\n" << "firstname" << QString() << tooLong;
    // 20000 characters stay under 65536, so a value with many references but a short result reads
    // in full.
    QTest::newRow("20000 references to one character")
        << "a = 1\nb = " + times("%(a)s", 20000) + "\n" << "b" << QString(20000, u'1')
        << QString();

    // k0 holds 64 characters and every level doubles: k10 holds exactly 65536.
    QByteArray doubling = "k0 = " + QByteArray(64, 'x') + "\n";
    for (int level = 1; level <= 10; ++level) {
        const QByteArray below = "%(k" + QByteArray::number(level - 1) + ")s";
        doubling += "k" + QByteArray::number(level) + " = " + below + below + "\n";
    }
    // under is k9 twice, 65536 characters, plus "%%", which reads as one '%': 65537, one past the
    // bound. For missing and loop the expected error is the missing key or the loop, not the
    // length, although the text before them is already past it.
    doubling += "under = %(k9)s%(k9)s%%\nover = %(k9)s%(k9)sy\nmissing = %(k9)s%(k9)sy%(zz)s\n"
                "loop = %(k9)s%(k9)sy%(loop)s\n";
    QTest::newRow("chain at the bound") << doubling << "k10" << QString(65536, u'x') << QString();
    QTest::newRow("chain plus a character past the bound")
        << doubling << "over" << QString() << tooLong;
    QTest::newRow("percent sign of the value itself past the bound")
        << doubling << "under" << QString() << tooLong;
    QTest::newRow("chain past the bound, then a missing key")
        << doubling << "missing" << QString() << QStringLiteral("'zz' which is not a valid");
    QTest::newRow("chain past the bound, then a loop")
        << doubling << "loop" << QString() << QStringLiteral("Recursion limit exceeded");

    // Without references a value reads as written, however long.
    QTest::newRow("long value without references")
        << "k = " + QByteArray(70000, 'v') + "%%\n" << "k" << QString(70000, u'v') + u'%'
        << QString();

    // c1 passes when reached at depth 2, but the same key reached through c9 lies too deep.
    QByteArray chain = "z = %%\nc1 = %(z)s\n";
    for (int level = 2; level <= 9; ++level) {
        chain += "c" + QByteArray::number(level) + " = %(c" + QByteArray::number(level - 1) +
                 ")s\n";
    }
    // c9 reaches z through nine references and c8 through eight; shallow's c8 stays within the
    // depth that c9 exceeds.
    chain += "shallow = %(c1)s%(c8)s\nshallowthendeep = %(c1)s%(c9)s\n"
             "deepthenshallow = %(c9)s%(c1)s\n";
    // Each route ends in z's "%%", read as one '%', so shallow reads as two percent signs.
    QTest::newRow("same key at two depths within the limit")
        << chain << "shallow" << QStringLiteral("%%") << QString();
    QTest::newRow("same key shallow, then too deep")
        << chain << "shallowthendeep" << QString() << QStringLiteral("Recursion limit exceeded");
    // Whichever route reaches c1 first, the one through c9 must still report the recursion limit.
    QTest::newRow("same key too deep, then shallow")
        << chain << "deepthenshallow" << QString() << QStringLiteral("Recursion limit exceeded");
}

void TestIni::expansionBounded() {
    QFETCH(QByteArray, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    const IniFile ini = IniFile::parse("[S]\n" + section);
    if (error.isEmpty()) {
        QCOMPARE(ini.get("S", key), value);
        return;
    }
    // value() is used here, so the bounds hold for it as they do for get().
    const QString message = errorOf<IniError>([&] { ini.value("S", key); });
    QVERIFY2(message.contains(QStringLiteral("option '%1' in section 'S'").arg(key)) &&
                 message.contains(error),
             qPrintable(message.left(300)));
}

// Many values that each reference one large value: what a read worked out is kept for the next,
// so reading them all costs about as much as the section's text, not its square.
void TestIni::readingEveryValueOfALargeSection() {
    // hub reads as "%" after 100000 references to the empty e, and broken fails on the missing key
    // gone. The 40000 keys each refer to one of them, so redoing those references on every read
    // would cost 40000 * 100000 steps.
    const QByteArray empties = QByteArray("%(e)s").repeated(100000);
    QByteArray text = "[S]\ne = \nhub = " + empties + "%%\nbroken = " + empties + "%(gone)s\n";
    constexpr int kKeys = 40000;
    for (int i = 0; i < kKeys; ++i) {
        text += "k" + QByteArray::number(i) + (i % 2 ? " = %(broken)s\n" : " = x%(hub)s\n");
    }
    const IniFile ini = IniFile::parse(text);
    int read = 0;
    for (int i = 0; i < kKeys; ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        if (i % 2 == 0) {
            // Even keys read as 'x' followed by hub's single '%'.
            read += ini.get("S", key) == u"x%";
            continue;
        }
        // A kept failure is told in the words of the value read now.
        read += errorOf<IniError>([&] { ini.get("S", key); })
                    .startsWith(QStringLiteral("Bad value substitution: option '%1' in section 'S' "
                                               "contains an interpolation key 'gone'")
                                    .arg(key));
    }
    // 20000 reads must succeed and 20000 must fail with the expected text.
    QCOMPARE(read, kKeys);
}

void TestIni::readsFollowChanges() {
    IniFile ini = IniFile::parse("[S]\na = 1\nb = %(a)s%(a)s\nc = %(b)s-%(d)s\nd = x\n");
    // b is "11" and d is "x", so c reads "11-x".
    QCOMPARE(ini.get("S", "c"), QStringLiteral("11-x"));
    // before is a copy; the sets below must not change what it reads.
    const IniFile before = ini;
    ini.set("S", "a", "2");
    ini.set("S", "d", "%(a)s");
    // After a becomes 2 and d refers to a, nothing from the first read may be reused: c now reads
    // "22-2".
    QCOMPARE(ini.get("S", "c"), QStringLiteral("22-2"));
    ini.set("S", "a", "%(zz)s");
    QVERIFY(errorOf<IniError>([&] { ini.get("S", "b"); }).contains("'zz'"));
    ini.set("S", "a", "3");
    // The error from the broken reference does not stick once a is valid again.
    QCOMPARE(ini.get("S", "b"), QStringLiteral("33"));
    QCOMPARE(before.get("S", "c"), QStringLiteral("11-x"));
}

void TestIni::percentOnStore_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("stored");
    // set checks percent syntax before storing: a lone % or odd run, an unclosed reference or an
    // empty name is refused.
    QTest::newRow("lone") << "50%" << false;
    QTest::newRow("odd run") << "a%%b%" << false;
    QTest::newRow("unclosed reference") << "%(a)" << false;
    QTest::newRow("empty reference") << "%()s" << false;
    QTest::newRow("doubled") << "%%" << true;
    QTest::newRow("reference") << "%(a)s" << true;
    // "%%(a)s" is an escaped percent followed by plain text, not a reference.
    QTest::newRow("doubled before parenthesis") << "%%(a)s" << true;
    QTest::newRow("reference and doubled") << "%(x)s%%" << true;
    QTest::newRow("no percent") << "G:/qrcodes.csv" << true;
}

void TestIni::percentOnStore() {
    QFETCH(QString, value);
    QFETCH(bool, stored);
    IniFile ini = IniFile::parse("[S]\nk = old\n");
    const QString message = errorOf<IniError>([&] { ini.set("S", "k", value); });
    QCOMPARE(message.isEmpty(), stored);
    if (stored) {
        // An accepted value is stored as given, not expanded.
        QCOMPARE(ini.serialize(), "[S]\r\nk = " + value.toUtf8() + "\r\n\r\n");
    } else {
        QVERIFY2(message.contains("option 'k' in section 'S'"), qPrintable(message));
        // A refused value leaves the old one in place.
        QCOMPARE(ini.serialize(), QByteArray("[S]\r\nk = old\r\n\r\n"));
    }
}

void TestIni::booleans_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");  // -1: not a boolean
    // Case is ignored: 1, yes, true and on read as true; 0, no, false and off read as false.
    for (const char* word : {"1", "yes", "TRUE", "True", "On"}) {
        QTest::newRow(word) << word << 1;
    }
    for (const char* word : {"0", "no", "False", "OFF"}) {
        QTest::newRow(word) << word << 0;
    }
    // Anything else is refused, including the empty string, other digits and abbreviations.
    for (const char* word : {"maybe", "", "2", "truee", "y"}) {
        QTest::newRow(qPrintable(QStringLiteral("not: '%1'").arg(word))) << word << -1;
    }
}

void TestIni::booleans() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    IniFile ini = IniFile::parse("[USER]\n");
    ini.set("USER", "remember", text);
    if (expected >= 0) {
        QCOMPARE(ini.getBool("USER", "remember"), expected == 1);
        return;
    }
    // The upper-case key still finds the value, and the message names the key in lower case.
    const QString message = errorOf<IniError>([&] { ini.getBool("USER", "REMEMBER"); });
    QVERIFY2(message.contains("Not a boolean") && message.contains("'remember'") &&
                 message.contains("'USER'"),
             qPrintable(message));
}

void TestIni::integers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expected");
    QTest::newRow("digits") << "1920" << true << 1920;
    QTest::newRow("minus") << "-5" << true << -5;
    QTest::newRow("plus") << "+7" << true << 7;
    // Surrounding blanks and a leading sign are accepted.
    QTest::newRow("blanks") << " 12\t" << true << 12;
    // The value is expanded before conversion: "%(base)s0" becomes "1080".
    QTest::newRow("via reference") << "%(base)s0" << true << 1080;
    QTest::newRow("letters") << "12a" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("hex") << "0x10" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    // Eleven digits exceed the range of int, so conversion fails instead of wrapping.
    QTest::newRow("too large") << "99999999999" << false << 0;
}

void TestIni::integers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, expected);
    IniFile ini = IniFile::parse("[WINDOW]\nbase = 108\n");
    ini.set("WINDOW", "width", text);
    if (valid) {
        QCOMPARE(ini.getInt("WINDOW", "width"), expected);
        return;
    }
    const QString message = errorOf<IniError>([&] { ini.getInt("WINDOW", "width"); });
    QVERIFY2(message.contains("'width'") && message.contains("'WINDOW'"), qPrintable(message));
}

void TestIni::missingSectionOrKey() {
    const IniFile ini = IniFile::parse("[PROXY]\nhttp = \n");
    QCOMPARE(errorOf<IniError>([&] { ini.get("API", "url"); }),
             QStringLiteral("No section: 'API'"));
    QCOMPARE(errorOf<IniError>([&] { ini.get("PROXY", "https"); }),
             QStringLiteral("No option 'https' in section: 'PROXY'"));
    // Section names are case-sensitive, unlike keys.
    QCOMPARE(errorOf<IniError>([&] { ini.get("proxy", "http"); }),
             QStringLiteral("No section: 'proxy'"));
    QCOMPARE(errorOf<IniError>([&] { ini.getBool("PROXY", "x"); }),
             QStringLiteral("No option 'x' in section: 'PROXY'"));
    QVERIFY(ini.hasOption("PROXY", "HTTP"));
    QVERIFY(!ini.hasOption("PROXY", "https"));
    QVERIFY(!ini.hasOption("API", "url"));
    // value() returns an empty string for an absent section or key, where get() throws.
    QCOMPARE(ini.value("API", "url"), QString());
    QCOMPARE(ini.value("PROXY", "https"), QString());
}

void TestIni::setKeepsOrder() {
    IniFile ini =
        IniFile::parse("# note\n[USER]\nRemember = False\nusername = a\n[API]\nurl = x\n");
    ini.set("USER", "username", "b");
    ini.set("USER", "FirstName", "Eva");
    ini.addSection("WINDOW");
    ini.set("WINDOW", "size_set", "True");
    // Keys keep the order first read. A new key from set goes to the end of its section in lower
    // case, and addSection appends a section at the end.
    QCOMPARE(ini.serialize(), QByteArray("[USER]\r\nremember = False\r\nusername = b\r\n"
                                         "firstname = Eva\r\n\r\n[API]\r\nurl = x\r\n\r\n"
                                         "[WINDOW]\r\nsize_set = True\r\n\r\n"));
    QCOMPARE(ini.sections(), QStringList({"USER", "API", "WINDOW"}));

    const QByteArray before = ini.serialize();
    // set never creates a section; addSection must come first.
    QCOMPARE(errorOf<IniError>([&] { ini.set("DATABASE", "path_database", "x"); }),
             QStringLiteral("No section: 'DATABASE'"));
    QVERIFY(errorOf<IniError>([&] { ini.addSection("API"); }).contains("'API' already exists"));
    // Neither failed call changed the serialised text.
    QCOMPARE(ini.serialize(), before);
}

void TestIni::setRefusesNamesThatDoNotReadBack() {
    IniFile ini = IniFile::parse("[S]\n");
    // Each refused name would read back differently: it splits on a separator or line break, loses
    // blanks, or reads as a comment or header.
    for (const char* key : {"", "a=b", "a:b", "a\nb", " a", "a ", "#a", ";a", "[a"}) {
        QVERIFY2(!errorOf<IniError>([&] { ini.set("S", key, "v"); }).isEmpty(), qPrintable(key));
    }
    // Empty section names and names containing CR or LF are refused.
    for (const char* section : {"", "A\nB", "A\rB"}) {
        QVERIFY2(!errorOf<IniError>([&] { ini.addSection(section); }).isEmpty(),
                 qPrintable(section));
    }
    QCOMPARE(ini.serialize(), QByteArray("[S]\r\n\r\n"));
}

void TestIni::lineBreaksInValuesStayInTheirKey() {
    // A name from a server answer must not be able to add keys or sections to the file.
    IniFile ini = IniFile::parse("[USER]\nfirstname = \nlastname = \n");
    // A bare CR in a value is a line break, just like CRLF and LF.
    ini.set("USER", "firstname", "Eva\r[API]\rurl = https://elsewhere");
    ini.set("USER", "lastname", "A\r\nb = 1\n\nc");
    const QByteArray text = ini.serialize();
    // Every line after the first is written with a tab, so on reading it continues the same key.
    QCOMPARE(text,
             QByteArray("[USER]\r\nfirstname = Eva\r\n\t[API]\r\n\turl = https://elsewhere\r\n"
                        "lastname = A\r\n\tb = 1\r\n\t\r\n\tc\r\n\r\n"));
    const IniFile back = IniFile::parse(text);
    QCOMPARE(back.sections(), QStringList{"USER"});
    QCOMPARE(back.get("USER", "firstname"), QStringLiteral("Eva\n[API]\nurl = https://elsewhere"));
    // Line ends read back as '\n', whatever they were when set.
    QCOMPARE(back.get("USER", "lastname"), QStringLiteral("A\nb = 1\n\nc"));
    QVERIFY(!back.hasOption("USER", "b"));
}

void TestIni::emptyAndMissingFiles() {
    testsupport::WorkDir dir;
    QVERIFY(IniFile::parse("").sections().isEmpty());
    // Loading a missing file gives no sections and does not create the file.
    QVERIFY(IniFile::load("config.ini").sections().isEmpty());
    QVERIFY(!dir.exists("config.ini"));
    dir.write("config.ini", "");
    // An existing empty file loads like a missing one.
    const IniFile empty = IniFile::load("config.ini");
    QVERIFY(empty.sections().isEmpty());
    QCOMPARE(errorOf<IniError>([&] { empty.get("API", "url"); }),
             QStringLiteral("No section: 'API'"));
}

void TestIni::nothingButAPlainFileIsRead_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a pipe, without a writer") << "pipe"
                                              << "An diesem Namen steht keine gewöhnliche Datei";
    QTest::newRow("another user's link to this user's file")
        << "link"
        << "An diesem Namen steht ein Verweis auf eine Datei, die nicht dem Eigentümer";
}

// Whoever may write the working folder can put something at config.ini's name: it is refused at
// once, with the reason, instead of being waited at (a pipe) or read (this user's private file).
void TestIni::nothingButAPlainFileIsRead() {
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    testsupport::WorkDir dir;
    const QByteArray name = QFile::encodeName(dir.file("config.ini"));
    if (planted == QLatin1String("pipe")) {
        // mkfifo creates a named pipe at the config name, and nothing opens it for writing.
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else {
        if (!testsupport::canActAsOtherUsers()) {
            QSKIP("only root acts as another user");
        }
        QVERIFY(QDir(dir.path()).mkdir("own"));
        dir.write("own/private.ini", "[API]\nurl = https://secret.example\n");
        // The folder is made writable by all users so that user nobody can place the link in it.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        // The link is owned by nobody but points at a file owned by the test's user, which load
        // must refuse.
        const QString failed = testsupport::symlinkAs(
            QStringLiteral("nobody"), dir.file("own/private.ini"), dir.file("config.ini"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    const QString message = errorOf<IniError>([] { IniFile::load("config.ini"); });
    // The message starts with the file name as given, followed by the reason.
    QVERIFY2(message.startsWith("Die Datei 'config.ini' kann nicht gelesen werden: " + reason),
             qPrintable(message));
}

void TestIni::saveRewritesWholeFile() {
    testsupport::WorkDir dir;
    dir.write("config.ini",
              "; edited by hand\r\n[API]\r\nURL = https://a.example\r\n\r\n[WINDOW]\r\nsize_set"
              " : False\r\nwidth=800\r\nheight =600   \r\n");
    IniFile ini = IniFile::load("config.ini");
    ini.set("WINDOW", "size_set", "True");
    ini.save("config.ini");
    // Comments are dropped, keys lower-cased, separators and blanks normalised, and the set value
    // replaces the old one in place.
    QCOMPARE(dir.read("config.ini"),
             QByteArray("[API]\r\nurl = https://a.example\r\n\r\n[WINDOW]\r\nsize_set = True\r\n"
                        "width = 800\r\nheight = 600\r\n\r\n"));

    // A shorter file leaves nothing of the longer one behind.
    IniFile::parse("[A]\n").save("config.ini");
    // save truncates, so nothing of the earlier, longer text remains.
    QCOMPARE(dir.read("config.ini"), QByteArray("[A]\r\n\r\n"));
}

void TestIni::failedSaveWritesNothing() {
    testsupport::WorkDir dir;
    const IniFile ini = IniFile::parse("[A]\nk = v\n");
    QVERIFY(errorOf<IniError>([&] {
                // The missing folder makes the write fail, and save must not create the folder.
                ini.save(dir.file("missing/config.ini"));
            }).contains("kann nicht geschrieben werden: "));
    QVERIFY(!dir.exists("missing"));

    // Text the local encoding cannot hold is refused before the old file is truncated.
    dir.write("config.ini", "[A]\r\nk = v\r\n\r\n");
    IniFile bad = ini;
    // A lone surrogate is not a complete character, so no text encoding can write it.
    bad.set("A", "k", QString(QChar(0xd800)));
    QVERIFY(!errorOf<IniError>([&] { bad.save("config.ini"); }).isEmpty());
    // The old content is still there, byte for byte.
    QCOMPARE(dir.read("config.ini"), QByteArray("[A]\r\nk = v\r\n\r\n"));
}

void TestIni::unreadableExistingFileIsAnError() {
    // Read as "no sections", a writer would replace the user's file with its own keys only.
    testsupport::WorkDir dir;
    // A folder at the config name must be an error, not read as an empty file.
    QVERIFY(QDir(dir.path()).mkdir("config.ini"));
    QVERIFY(errorOf<IniError>([] { IniFile::load("config.ini"); })
                .startsWith("Die Datei 'config.ini' kann nicht gelesen werden: An diesem Namen "
                            "steht keine gewöhnliche Datei"));

    dir.write("other.ini", "[S]\nk = 1\nk = 2\n");
    // Parse errors from load name the file and the line after "While reading from".
    QCOMPARE(errorOf<IniError>([] { IniFile::load("other.ini"); }),
             QStringLiteral("While reading from 'other.ini' [line 3]: option 'k' in section 'S' "
                            "already exists"));
}

QTEST_GUILESS_MAIN(TestIni)
#include "tst_ini.moc"

// The QR list's loads: entries, ticks across reloads, the lock dialog and failed reloads.
#include "fixture.h"

#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "datensatz/qrrecycleview.h"
#include "support/stdoutcapture.h"

#include <QtTest>

using datensatz::QRRecycleView;

namespace {

// Three codes follow the header: c1 and c3 belong to o1, and c2 belongs to o2. c3 ends with "\n"
// alone and has a quoted collector holding a semicolon.
const QByteArray kCodes = RecordDir::kQrHeader +
                          "c1;o1;2024-01-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;A\r\n"
                          "c2;o2;t;u;s;B\r\n"
                          "c3;o1;t;u;s;\"Lehmann; Maria\"\n";

// The console lines of a load as the whole-file reader renders them: every row, the owner's
// rows, "Update Table", the entries and the last one; only the first line when the file fails.
QStringList linesOfWholeRead(const QByteArray& content, const std::optional<QString>& owner,
                             bool fails) {
    QString damage;
    // The rows come from parsing the whole file at once, which the field-by-field load must match
    // line for line.
    const std::vector<core::csv::Row> rows = core::qrcodes::parse(content, &damage);
    // The first console line is the repr of every row, header included; a failing load prints only
    // this line.
    QStringList lines{core::logtext::repr(rows)};
    if (fails) {
        return lines;
    }
    std::vector<core::csv::Row> kept;
    QStringList entries;
    // Index 0 is the header, so it is never kept, even when its owner field matches.
    for (size_t i = 1; i < rows.size(); ++i) {
        // An absent owner keeps nothing. Otherwise the Owner column must equal the owner exactly.
        if (owner && rows[i].at(core::qrcodes::Owner) == *owner) {
            kept.push_back(rows[i]);
            // An entry's text is its fields joined with ", " and rendered by repr, for example
            // {'text': 'c3, o1, t, u, s, Lehmann; Maria'}.
            entries << QStringLiteral("{'text': %1}")
                           .arg(core::logtext::repr(rows[i].join(QStringLiteral(", "))));
        }
    }
    lines << core::logtext::repr(kept) << QStringLiteral("Update Table")
          << QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    if (!entries.isEmpty()) {
        lines << QStringLiteral("Letztes Element in data: ") + entries.constLast();
    }
    return lines;
}

}  // namespace

// Each slot loads through a QRRecycleView over the file that RecordDir writes, capturing stdout
// during the load. Entries, ticks, dialogs and the error log are then checked.
class TestQrList : public QObject {
    Q_OBJECT

private slots:
    void load_listsOwnersRowsAsEntries();
    void reload_keepsTicksOfUnchangedEntries();
    void lockFailure_keepsEntriesAndOpensDialog();
    void unhandledFailure_isReportedAndKeepsEntries_data();
    void unhandledFailure_isReportedAndKeepsEntries();
    void openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad_data();
    void openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad();
    void load_printsAsTheWholeFileReads_data();
    void load_printsAsTheWholeFileReads();
    void rowOfMillionsOfFields_printedAndListed_data();
    void rowOfMillionsOfFields_printedAndListed();
};

// Owner o1 gets c1 and c3 as entries in file order. c3's text shows the collector unquoted, and
// the last console line repeats that last entry.
void TestQrList::load_listsOwnersRowsAsEntries() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    QCOMPARE(list.count(), 2);
    QCOMPARE(
        list.entry_text(0),
        QStringLiteral("c1, o1, 2024-01-01T00:00:00.1Z, kein Aktualisierungsdatum, gültig, A"));
    QCOMPARE(list.entry_text(1), QStringLiteral("c3, o1, t, u, s, Lehmann; Maria"));
    const QStringList lines = out.lines();
    QVERIFY(lines.contains("Update Table"));
    QCOMPARE(
        lines.last(),
        QStringLiteral("Letztes Element in data: {'text': 'c3, o1, t, u, s, Lehmann; Maria'}"));
}

// A tick survives a reload only while its entry's text is unchanged: c1 keeps its tick, c3 loses
// it once its collector changes, and the added c4 starts unticked.
void TestQrList::reload_keepsTicksOfUnchangedEntries() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    list.set_ticked(0, true);
    list.set_ticked(1, true);
    // c3's collector changes, and a new code is appended.
    dir.writeQrCodes(RecordDir::kQrHeader +
                     "c1;o1;2024-01-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;A\r\n"
                     "c3;o1;t;u;s;Neu\r\nc4;o1;t;u;s;A\r\n");
    list.load_qr_data();
    QCOMPARE(list.count(), 3);
    QVERIFY(list.is_ticked(0));
    QVERIFY(!list.is_ticked(1));
    QVERIFY(!list.is_ticked(2));
}

void TestQrList::lockFailure_keepsEntriesAndOpensDialog() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    dir.writeQrCodes(RecordDir::kQrHeader);
    core::FileLock::setFailureHook([](const QString&) { return true; });
    // The failed lock keeps the two old entries and opens a LockDialog child of the list, while
    // the file now holds only the header.
    list.load_qr_data();
    QCOMPARE(list.count(), 2);
    auto* dialog = list.findChild<datensatz::LockDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isOpen());
    QCOMPARE(dialog->text(),
             QStringLiteral("Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte "
                            "versuchen Sie es später erneut."));
    core::FileLock::setFailureHook({});
    // After the hook is cleared, a retry reloads the header-only file, so the list empties. The
    // dialog stays open and nothing goes to the error log.
    emit dialog->retry();
    QCOMPARE(list.count(), 0);
    QVERIFY(dialog->isOpen());  // it stays until "Abbrechen"
    QCOMPARE(dir.errors(), QStringList());
}

// Each case makes the second load throw: the file is removed, a blank line follows the header, a
// byte is not UTF-8, or a quote opens in the header.
void TestQrList::unhandledFailure_isReportedAndKeepsEntries_data() {
    QTest::addColumn<QByteArray>("content");  // empty: the file is removed
    QTest::addColumn<QString>("error");
    QTest::newRow("file removed") << QByteArray() << "No such file or directory";
    QTest::newRow("empty line") << RecordDir::kQrHeader + "\r\n"
                                << "keinen Besitzer";
    QTest::newRow("not UTF-8")
        << RecordDir::kQrHeader + "c1;o1;\xff\r\n"
        << "invalid UTF-8: byte 0xff at offset 55 (line 2): invalid start byte";
    // Before a quote opened in the header no row is whole, not even the header.
    QTest::newRow("quote opened in the header")
        << QByteArray("UUID;\"OwnerUUID;CreatedAt\r\nc1;o1;t;u;s;A\r\n")
        << "unclosed quote: the quoted field that begins on line 1 has no closing quote";
}

void TestQrList::unhandledFailure_isReportedAndKeepsEntries() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    if (content.isEmpty()) {
        QVERIFY(QFile::remove(dir.qrPath()));
    } else {
        dir.writeQrCodes(content);
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, list.load_qr_data());
    // Unlike load_qr_data, reload does not throw here. It logs one line, opens a RegisterMessage
    // titled Fehler and keeps the two entries of the first load.
    list.reload();
    QCOMPARE(list.count(), 2);
    const QStringList errors = dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Laden der QR-Code-Daten: ") &&
                 errors.front().contains(error),
             qPrintable(errors.front()));
    auto* alert = list.findChild<residents::RegisterMessage*>();
    QVERIFY(alert);
    QCOMPARE(alert->title(), QStringLiteral("Fehler"));
}

// A file cut off inside a quoted field (a writer that died, a copy broken off) lists the codes
// written whole before that field's line, logs the reader's error once per load and stays as it
// is.
void TestQrList::openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad_data() {
    // Each tail leaves a quote open at the end. Only c1 and c3 are listed, so nothing from the
    // open field's line onward appears, including c5.
    QTest::addColumn<QByteArray>("tail");  // after kCodes
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("another owner's collector")
        << QByteArray("c4;o2;t;u;s;\"Lehmann\r\n") << QStringList{"c1", "c3"};
    QTest::newRow("the owner's code, over several lines")
        << QByteArray("c4;o1;t;u;s;\"Lehmann\r\nc5;o1;t;u;s;A\r\n") << QStringList{"c1", "c3"};
    QTest::newRow("no line end at all") << QByteArray("c4;o1;\"t") << QStringList{"c1", "c3"};
}

void TestQrList::openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad() {
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, codes);
    RecordDir dir;
    dir.writeQrCodes(kCodes + tail);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    // Here load_qr_data does not throw: it lists the whole rows and logs one error that mentions
    // the quote.
    list.load_qr_data();
    QStringList listed;
    for (int i = 0; i < list.count(); ++i) {
        listed << list.entry_text(i).section(QStringLiteral(", "), 0, 0);
    }
    QCOMPARE(listed, codes);
    const QStringList errors = dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Laden der QR-Code-Daten: ") &&
                 errors.front().contains("quote"),
             qPrintable(errors.front()));
    // A reload lists the same codes and logs once more, one line per load, with no alert, and the
    // file's bytes stay exactly as they were written.
    list.reload();
    QCOMPARE(list.count(), codes.size());
    QCOMPARE(dir.errors().size(), 2);
    QVERIFY(list.findChild<residents::RegisterMessage*>() == nullptr);
    QCOMPARE(dir.dir().read("qrcodes.csv"), kCodes + tail);
}

// The rows are printed as they are read, field by field, and only the owner's are kept: the
// console shows what rendering the rows read whole shows.
void TestQrList::load_printsAsTheWholeFileReads_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("owner");  // null: no owner
    QTest::addColumn<bool>("fails");
    const QByteArray h = RecordDir::kQrHeader;
    QTest::newRow("codes of two owners") << kCodes << "o1" << false;
    QTest::newRow("no owner") << kCodes << QString() << false;
    QTest::newRow("header only, no line end")
        << QByteArray("UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer") << "o1" << false;
    QTest::newRow("quoting") << h + "c1;o1;t;u;s;\"Mai; \"\"er\"\"\"\r\n"
                                    "c2;o1;\"zwei\r\nZeilen\";u;s;\"a\"b\"\"c\r\n"
                                    "\"c3\";o1;t;u;s;\"\"\r\n"
                                    "c4;o1;x\"y;u;s;;\n"
                             << "o1" << false;
    // Apostrophes, quotes, backslashes, control bytes, a no-break space, non-ASCII letters, an
    // emoji and a line separator test repr's quoting and escaping on both paths.
    QTest::newRow("repr's quotes and escapes")
        << h + "c1;o1;it's;\"say \"\"hi\"\"\";both ' and \"\";back\\slash\r\n"
               "c2;o1;tab\there;bell\x07;del\x7f;\xc2\xa0no-break\r\n"
               "c3;o1;Jürgen Öztürk;€ 5;\xf0\x9f\x98\x80;\xe2\x80\xa8line sep\r\n"
        << "o1" << false;
    // c1 and c2 are short rows ended by a lone "\r" and "\n". c4 ends the file with an empty third
    // field after its last ";".
    QTest::newRow("byte-order mark, mixed line ends, ; at the very end")
        << "\xef\xbb\xbf" + h + "c1;o1;t\rc2;o1\nc3;o2;t;u;s;A\r\nc4;o1;"
        << "o1" << false;
    QTest::newRow("quote left open at the end") << kCodes + "c4;o1;t;u;s;\"Lehmann\r\nc5;o1\r\n"
                                                << "o1" << false;
    // longField is "xx" plus 30 000 copies of a six-byte UTF-8 run, 180 002 bytes in all. The
    // a-field (200 000 bytes) and the quoted b-field (100 000 b's and one quote) are each also
    // longer than 65 536 bytes.
    QString longField = QStringLiteral("xx");
    for (int i = 0; i < 30000; ++i) {
        longField += QStringLiteral("€'\t\\");  // byte 65 536 lies inside a "€"
    }
    QTest::newRow("fields longer than a stretch")
        << h + "c1;o1;" + longField.toUtf8() + ";" + QByteArray(200000, 'a') + ";\"" +
               QByteArray(100000, 'b') + "\"\"\";s;A\r\n"
        << "o1" << false;
    // c2's row has no owner field, and the blank line is an empty row. Both make the load throw
    // after printing only the repr of all rows.
    QTest::newRow("a row without owner") << h + "c1;o1;t\r\nc2\r\nc3;o1\r\n"
                                         << "o1" << true;
    QTest::newRow("a blank line") << h + "c1;o1\r\n\r\n"
                                  << "o1" << true;
}

void TestQrList::load_printsAsTheWholeFileReads() {
    QFETCH(QByteArray, content);
    QFETCH(QString, owner);
    QFETCH(bool, fails);
    const std::optional<QString> who = owner.isNull() ? std::nullopt : std::optional(owner);
    RecordDir dir;
    dir.writeQrCodes(content);
    QRRecycleView list(who);
    testsupport::StdoutCapture out;
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(core::qrcodes::FormatError, list.load_qr_data());
    } else {
        list.load_qr_data();
    }
    QCOMPARE(out.lines(), linesOfWholeRead(content, who, fails));
}

// One line of millions of semicolons, as the header or as a code's row: printed in full, and as
// an entry when its owner field (empty) is the owner's.
void TestQrList::rowOfMillionsOfFields_printedAndListed_data() {
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("owner");
    QTest::newRow("as the header") << true << "";
    QTest::newRow("another owner's row") << false << "o1";
    QTest::newRow("the owner's row") << false << "";
}

void TestQrList::rowOfMillionsOfFields_printedAndListed() {
    QFETCH(bool, header);
    QFETCH(QString, owner);
    // 3 << 20 gives 3 145 728 semicolons, so the line holds 3 145 729 empty fields.
    constexpr qsizetype kSemicolons = qsizetype(3) << 20;
    const QByteArray line = QByteArray(kSemicolons, ';') + "\r\n";
    RecordDir dir;
    // As the header, the wide line is the file's only row. Otherwise it follows the usual header
    // as a code's row whose owner field is empty.
    dir.writeQrCodes(header ? line : RecordDir::kQrHeader + line);
    QRRecycleView list(owner);
    testsupport::StdoutCapture out;
    list.load_qr_data();

    QByteArray fields = "''";
    for (qsizetype i = 0; i < kSemicolons; ++i) {
        fields += ", ''";
    }
    const QByteArray wide = '[' + fields + ']';
    const QByteArray headerRow =
        "['UUID', 'OwnerUUID', 'CreatedAt', 'UseDate', 'Status', 'Abholer']";
    // Only a data row can be listed, and only for the empty owner, because its owner field is
    // empty.
    const bool listed = !header && owner.isEmpty();
    // The entry text joins the 3 145 729 empty fields with ", ", which amounts to each semicolon
    // turned into ", ".
    const QByteArray entry = "{'text': '" + QByteArray(kSemicolons, ',').replace(",", ", ") + "'}";
    QStringList expected{
        QString::fromLatin1(header ? '[' + wide + ']' : '[' + headerRow + ", " + wide + ']'),
        QString::fromLatin1(listed ? '[' + wide + ']' : "[]"), QStringLiteral("Update Table")};
    if (listed) {
        expected << QString::fromLatin1('[' + entry + ']')
                 << QString::fromLatin1("Letztes Element in data: " + entry);
    } else {
        expected << QStringLiteral("[]");
    }
    QCOMPARE(out.lines(), expected);
    QCOMPARE(list.count(), listed ? 1 : 0);
    if (listed) {
        QCOMPARE(list.entry_text(0),
                 QString(kSemicolons, u',').replace(u',', QStringLiteral(", ")));
    }
}

QTEST_MAIN(TestQrList)
#include "tst_qrlist.moc"

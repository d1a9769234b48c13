// The QR-code file's read for the QR list, its locked read, the status rewrite and the
// collector's read and rewrite.
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/sharedfile.h"
#include "core/utf8.h"
#include "support/pendingjournal.h"
#include "support/workdir.h"

#include <QtTest>

using core::csv::Row;

// QTest runs each slot that has a _data twin once per row the twin adds, and the slot fetches that
// row's columns by name. Several slots set a failure hook on core::FileLock, a setting shared by
// later calls, and each one clears it again before its next file access.
class TestQrCodeFile : public QObject {
    Q_OBJECT

private slots:
    void readOwnedRows_data();
    void readOwnedRows();
    void readOwnedRows_rejects_data();
    void readOwnedRows_rejects();
    void readLocked_missingFileIsCreatedNever();
    void readLocked_lockFailureIsFileLockError();
    void collectorOf_data();
    void collectorOf();
    void setCollector_data();
    void setCollector();
    void setCollector_lockFailureLeavesFile();
    void append_data();
    void append();
    void append_missingFileIsRefused();
    void append_lockFailureLeavesFile();
    void append_refusesFileEndingInOpenQuote();
    void append_finishesPendingRewriteFirst();
    void rewriteStatus_data();
    void rewriteStatus();
    void rewriteStatus_refusesFile_data();
    void rewriteStatus_refusesFile();
    void rewriteStatus_unencodableStatusFailsWhereWritten();
    void rewriteStatus_appliesToTheCurrentContent_data();
    void rewriteStatus_appliesToTheCurrentContent();
};

namespace {

// The rows a read hands on, each field decoded.
struct Collected : core::qrcodes::FieldSink {
    // Each beginRow call opens one Row, and field appends to the row opened last. This lets the
    // readOwnedRows tests compare these rows with core::csv::parse of the same bytes.
    std::vector<Row> rows;
    // Only finish sets this, so a test can tell whether the reader closed the sink. The reject
    // test needs the owner's sink to stay unfinished.
    bool finished = false;
    void beginRow() override { rows.emplace_back(); }
    void field(QByteArrayView text) override { rows.back().append(*core::utf8::decode(text)); }
    void endRow() override {}
    void finish() override { finished = true; }
};

}  // namespace

// In these cases the owner must match the field's exact text: "O1" and " o1 " do not match "o1", a
// null owner matches nothing, and an empty owner matches an empty field. The first line is taken
// as the header whatever it holds.
void TestQrCodeFile::readOwnedRows_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("owner");  // a null text stands for no owner
    QTest::addColumn<QStringList>("codes");
    const QByteArray header = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    QTest::newRow("header only") << header << "o1" << QStringList{};
    // c2 belongs to o2, so the owner's codes come back as c1 then c3, in file order.
    QTest::newRow("file order") << header + "c1;o1;t;u;s;a\r\nc2;o2;t;u;s;a\r\nc3;o1;t;u;s;a\r\n"
                                << "o1" << QStringList{"c1", "c3"};
    QTest::newRow("case differs") << header + "c1;O1;t;u;s;a\r\n"
                                  << "o1" << QStringList{};
    QTest::newRow("blanks around") << header + "c1; o1 ;t;u;s;a\r\n"
                                   << "o1" << QStringList{};
    QTest::newRow("no owner lists nothing") << header + "c1;;t;u;s;a\r\n"
                                            << QString() << QStringList{};
    QTest::newRow("empty owner field matches an empty owner") << header + "c1;;t;u;s;a\r\n"
                                                              << "" << QStringList{"c1"};
    QTest::newRow("header-less: first line never listed")
        << QByteArray("c0;o1;t;u;s;a\r\nc1;o1;t;u;s;a\r\n") << "o1" << QStringList{"c1"};
    QTest::newRow("mixed line ends") << header + "c1;o1;t;u;s;a\nc2;o1;t;u;s;a\r\nc3;o1;t;u;s;a\n"
                                     << "o1" << QStringList{"c1", "c2", "c3"};
    // The quoted collector that crosses a line end still makes one row. The owner field "o"1 of c2
    // reads as o1, so c2 is listed although its row has only three fields.
    QTest::newRow("owner quoted, row over two lines")
        << header + "c1;\"o1\";t;u;s;\"a\r\nb\"\r\nc2;\"o\"1;t\r\n"
        << "o1" << QStringList{"c1", "c2"};
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + header + "c1;o1;t;u;s;a\r\n"
                                     << "o1" << QStringList{"c1"};
    QTest::newRow("five fields") << header + "c1;o1;t;u;s\r\n"
                                 << "o1" << QStringList{"c1"};
    QTest::newRow("quoted collector") << header + "c1;o1;t;u;s;\"Mai; \"\"er\"\"\"\r\n"
                                      << "o1" << QStringList{"c1"};
}

void TestQrCodeFile::readOwnedRows() {
    QFETCH(QByteArray, file);
    QFETCH(QString, owner);
    QFETCH(QStringList, codes);
    // A null QString from the data becomes std::nullopt. So "no owner lists nothing" passes no
    // owner, while the empty-string case passes an engaged empty owner.
    const std::optional<QString> who = owner.isNull() ? std::nullopt : std::optional(owner);
    Collected all;
    Collected owned;
    // A successful read returns empty text, and it must also have finished both sinks.
    QCOMPARE(core::qrcodes::readOwnedRows(file, who, all, owned), QString());
    QVERIFY(all.finished && owned.finished);
    // Every row as the whole-file reader reads it.
    QCOMPARE(all.rows, core::csv::parse(file));
    QStringList got;
    // The code is the first field of each owned row, so got lists the codes in the order the
    // reader handed them on.
    for (const Row& row : owned.rows) {
        got << row.front();
    }
    QCOMPARE(got, codes);
}

// Each of these files is refused whatever the owner: it has no line at all, an empty line between
// rows, or a row with a single field and so no owner field.
void TestQrCodeFile::readOwnedRows_rejects_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("empty line") << QByteArray("h;h\r\n\r\nc1;o1;t\r\n");
    QTest::newRow("one field") << QByteArray("h;h\r\nc1\r\n");
}

void TestQrCodeFile::readOwnedRows_rejects() {
    QFETCH(QByteArray, file);
    Collected all;
    Collected owned;
    // Whoever the owner: the file itself is faulty. Its rows have all been read by then.
    QVERIFY_THROWS_EXCEPTION(core::qrcodes::FormatError,
                             core::qrcodes::readOwnedRows(file, QString("o1"), all, owned));
    QVERIFY(all.finished);
    QCOMPARE(all.rows, core::csv::parse(file));
    // The owner's sink receives neither a row nor finish, so readOwnedRows holds back the owner's
    // rows until the whole file has passed.
    QVERIFY(owned.rows.empty() && !owned.finished);
}

void TestQrCodeFile::readLocked_missingFileIsCreatedNever() {
    testsupport::WorkDir dir;
    // A missing path throws std::runtime_error, and the check that follows shows the locked read
    // did not create the file it tried to lock.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, core::qrcodes::readLocked(dir.file("q.csv")));
    QVERIFY(!dir.exists("q.csv"));
}

void TestQrCodeFile::readLocked_lockFailureIsFileLockError() {
    testsupport::WorkDir dir;
    dir.write("q.csv", "h\r\n");
    // A hook that answers true for every path makes each lock attempt fail. The read must then
    // throw core::FileLockError rather than a more general error.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY_THROWS_EXCEPTION(core::FileLockError, core::qrcodes::readLocked(dir.file("q.csv")));
    core::FileLock::setFailureHook({});
    // Once the hook is removed, the same file reads back unchanged byte for byte, line end
    // included.
    QCOMPARE(core::qrcodes::readLocked(dir.file("q.csv")), QByteArray("h\r\n"));
}

namespace {

// The header carries no line end, so each case chooses its own, "\r\n" or "\n".
const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer";

// Turns the data column's empty text into "no UUID", so these tests never pass an engaged empty
// UUID.
std::optional<QString> uuidOrNone(const QString& uuid) {
    return uuid.isEmpty() ? std::nullopt : std::optional<QString>(uuid);
}

}  // namespace

// In these cases the first row of a code answers ("a" yields Erste, not Zweite) and codes match by
// case. A missing collector gives empty text, and a quoted collector comes back unquoted with its
// doubled quotes halved.
void TestQrCodeFile::collectorOf_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("uuid");  // empty: no UUID
    QTest::addColumn<QString>("collector");
    const QByteArray two = kHeader + "\r\na;o;t;u;s;Erste\nb;o;t;u;s;B\r\na;o;t;u;s;Zweite\r\n";
    QTest::newRow("first of two rows") << two << "a"
                                       << "Erste";
    QTest::newRow("no such code") << two << "c"
                                  << "";
    // The only row here has an empty UUID, yet passing no UUID still finds nothing rather than
    // matching that row.
    QTest::newRow("no UUID") << QByteArray(kHeader + "\r\n;o;t;u;s;Leer\r\n") << ""
                             << "";
    QTest::newRow("five fields") << QByteArray(kHeader + "\r\na;o;t;u;s\r\n") << "a"
                                 << "";
    QTest::newRow("quoted") << QByteArray(kHeader + "\r\na;o;t;u;s;\"Eri \"\"E\"\"; M\"\r\n") << "a"
                            << "Eri \"E\"; M";
    QTest::newRow("case matters") << two << "A"
                                  << "";
    // The lines written whole before a quote left open at the end still answer.
    QTest::newRow("quote left open after it") << QByteArray(two + "c;o;t;u;s;\"Anna\r\n") << "b"
                                              << "B";
    // c's row is the one whose quote is left open, so it gives empty text while earlier rows such
    // as b still answer.
    QTest::newRow("in the line with the open quote")
        << QByteArray(two + "c;o;t;u;s;\"Anna\r\n") << "c"
        << "";
}

void TestQrCodeFile::collectorOf() {
    QFETCH(QByteArray, content);
    QFETCH(QString, uuid);
    QFETCH(QString, collector);
    testsupport::WorkDir dir;
    dir.write("q.csv", content);
    QCOMPARE(core::qrcodes::collectorOf(dir.file("q.csv"), uuidOrNone(uuid)), collector);
}

// Every case expects the whole file rewritten with "\n" line ends, even when no row changes. Blank
// lines stay as empty lines, and the name is written exactly as given, quoted only when it holds
// ";" or a quote.
void TestQrCodeFile::setCollector_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("uuid");  // empty: no UUID
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray lf = kHeader + "\n";
    // a's five-field row gains a sixth field, while b's four-field row is written unchanged apart
    // from its line end.
    QTest::newRow("five fields gain the sixth")
        << QByteArray(kHeader + "\r\na;o;t;u;s\r\nb;o;t;u\r\n") << "a"
        << "Neu" << QByteArray(lf + "a;o;t;u;s;Neu\nb;o;t;u\n");
    // Both rows of a take the new name, not only the first one, which is the row collectorOf
    // reports.
    QTest::newRow("every row of the code")
        << QByteArray(kHeader + "\r\na;o;t;u;s;A\r\nb;o;t;u;s;B\na;o;t;u;s;C\r\n") << "a"
        << "Neu" << QByteArray(lf + "a;o;t;u;s;Neu\nb;o;t;u;s;B\na;o;t;u;s;Neu\n");
    QTest::newRow("quoted where needed")
        << QByteArray(kHeader + "\r\na;o;t;u;s;A\r\n") << "a"
        << "Erika \"Eri\" M; N" << QByteArray(lf + "a;o;t;u;s;\"Erika \"\"Eri\"\" M; N\"\n");
    QTest::newRow("empty name") << QByteArray(kHeader + "\r\na;o;t;u;s;A\r\n") << "a"
                                << "" << QByteArray(lf + "a;o;t;u;s;\n");
    QTest::newRow("blanks as typed") << QByteArray(kHeader + "\r\na;o;t;u;s;A\r\n") << "a"
                                     << "  Max  " << QByteArray(lf + "a;o;t;u;s;  Max  \n");
    // With no UUID, even the row whose UUID field is empty keeps A; only the CRLF ends turn into
    // "\n".
    QTest::newRow("no UUID changes nothing")
        << QByteArray(kHeader + "\r\n;o;t;u;s;A\r\n\r\nb;o;t;u;s;B\r\n") << ""
        << "Neu" << QByteArray(lf + ";o;t;u;s;A\n\nb;o;t;u;s;B\n");
}

void TestQrCodeFile::setCollector() {
    QFETCH(QByteArray, content);
    QFETCH(QString, uuid);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    testsupport::WorkDir dir;
    dir.write("q.csv", content);
    core::qrcodes::setCollector(dir.file("q.csv"), uuidOrNone(uuid), name);
    QCOMPARE(dir.read("q.csv"), expected);
    // Reading back through collectorOf must find the name just set, or empty text when no UUID was
    // given.
    QCOMPARE(core::qrcodes::collectorOf(dir.file("q.csv"), uuidOrNone(uuid)),
             uuid.isEmpty() ? QString() : name);
}

void TestQrCodeFile::setCollector_lockFailureLeavesFile() {
    testsupport::WorkDir dir;
    const QByteArray content = kHeader + "\r\na;o;t;u;s;A\r\n";
    dir.write("q.csv", content);
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY_THROWS_EXCEPTION(core::FileLockError,
                             core::qrcodes::setCollector(dir.file("q.csv"), "a", "Neu"));
    core::FileLock::setFailureHook({});
    QCOMPARE(dir.read("q.csv"), content);
}

// Each case expects the new line to end in "\r\n" whatever the file's own line ends are. A last
// line without its end gets "\r\n" first, so the new row starts on a line of its own.
void TestQrCodeFile::append_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Row>("row");
    QTest::addColumn<QByteArray>("after");
    const QByteArray header = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    const Row plain{"c1", "o1", "t", "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
    const QByteArray plainLine = "c1;o1;t;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n";
    QTest::newRow("after the header") << header << plain << header + plainLine;
    QTest::newRow("after a collector edit's line ends")
        << QByteArray("h\nc0;o1;t;u;s;a\n") << plain << "h\nc0;o1;t;u;s;a\n" + plainLine;
    QTest::newRow("last line without its end")
        << QByteArray("h\r\nc0;o1;t;u;s;a") << plain << "h\r\nc0;o1;t;u;s;a\r\n" + plainLine;
    // The collector holding ";" and quotes is wrapped in quotes with each inner quote doubled, so
    // Roth; "Eva" is written as "Roth; ""Eva""".
    QTest::newRow("collector quoted") << header << Row{"c1", "o1", "t", "u", "s", "Roth; \"Eva\""}
                                      << header + "c1;o1;t;u;s;\"Roth; \"\"Eva\"\"\"\r\n";
}

void TestQrCodeFile::append() {
    QFETCH(QByteArray, before);
    QFETCH(Row, row);
    QFETCH(QByteArray, after);
    testsupport::WorkDir dir;
    dir.write("q.csv", before);
    core::qrcodes::append(dir.file("q.csv"), row);
    QCOMPARE(dir.read("q.csv"), after);
}

void TestQrCodeFile::append_missingFileIsRefused() {
    testsupport::WorkDir dir;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             core::qrcodes::append(dir.file("q.csv"), Row{"c1", "o1"}));
    QVERIFY(!dir.exists("q.csv"));
}

void TestQrCodeFile::append_lockFailureLeavesFile() {
    testsupport::WorkDir dir;
    dir.write("q.csv", "h\r\n");
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY_THROWS_EXCEPTION(core::FileLockError,
                             core::qrcodes::append(dir.file("q.csv"), Row{"c1", "o1"}));
    core::FileLock::setFailureHook({});
    QCOMPARE(dir.read("q.csv"), QByteArray("h\r\n"));
}

// The last field's quote is never closed, so an appended line would be read as part of that field.
// The append throws core::csv::CsvError instead and leaves the bytes as they were.
void TestQrCodeFile::append_refusesFileEndingInOpenQuote() {
    testsupport::WorkDir dir;
    const QByteArray content = kHeader + "\r\nc0;o1;t;u;s;\"Eri\r\n";
    dir.write("q.csv", content);
    QVERIFY_THROWS_EXCEPTION(core::csv::CsvError,
                             core::qrcodes::append(dir.file("q.csv"), Row{"c1", "o1"}));
    QCOMPARE(dir.read("q.csv"), content);
}

void TestQrCodeFile::append_finishesPendingRewriteFirst() {
    testsupport::WorkDir dir;
    dir.write("q.csv", "h\r\nc0;o1;t;u;gültig;a\r\n");
    // A rewrite that died with its journal complete and the file untouched.
    testsupport::leaveJournal(dir.file("q.csv"), "h\r\nc0;o1;t;u;verwendet;a\r\n");
    // The journal holds the content with c0 marked verwendet. The append applies it first and then
    // adds its row behind it, so the expected file holds both.
    core::qrcodes::append(dir.file("q.csv"), Row{"c1", "o1", "t", "u", "gültig", "a"});
    QCOMPARE(dir.read("q.csv"), QByteArray("h\r\nc0;o1;t;u;verwendet;a\r\nc1;o1;t;u;gültig;a\r\n"));
    QVERIFY(!QFileInfo::exists(core::sharedfile::journalPath(dir.file("q.csv"))));
}

namespace {

// The changes every status rewrite below applies.
core::qrcodes::StatusChanges statusChanges() {
    core::qrcodes::StatusChanges changes;
    changes.insert("a", {QString("2024-05-01T10:00:00.000Z"), "verwendet"});
    changes.insert("b", {std::nullopt, "ungültig"});
    // An engaged null text differs from std::nullopt because it is written, so c's UseDate becomes
    // empty in the expected output.
    changes.insert("c", {QString(), "Verwendet"});  // updatedAt null
    // This key only matches a UUID field that was quoted in the file. The status, which holds ";"
    // and quotes, must be quoted again when it is written.
    changes.insert("x;y", {QString("t"), "verwendet; \"so\""});
    // In "short rows" the line ";o" has an empty UUID and so takes the status leer.
    changes.insert("", {std::nullopt, "leer"});  // rows without a UUID value
    return changes;
}

// The rewrite in its plain form: every row parsed, filled up to the header's width, changed by
// the map and written again.
QByteArray rewrittenPlainly(const QByteArray& bytes, const core::qrcodes::StatusChanges& changes) {
    core::qrcodes::Table table = core::qrcodes::parseTable(bytes);
    // lastIndexOf makes a name given twice use its last column. Under
    // "\"UUID\";Status;UseDate;\"a;b\";Status" the change lands in the fifth field, so s2 is
    // replaced and s1 stays.
    const qsizetype uuidAt = table.header.lastIndexOf("UUID");
    const qsizetype useDateAt = table.header.lastIndexOf("UseDate");
    const qsizetype statusAt = table.header.lastIndexOf("Status");
    // The header and every row are written with "\r\n", so any mix of line ends becomes CRLF, and
    // a file without a final line end gains one.
    QByteArray out = core::csv::formatRow(table.header, "\r\n");
    for (Row& row : table.rows) {
        // Short rows are widened to the header's width before matching. For example, "a;o;t;u"
        // under six names becomes a;o;t;2024-05-01T10:00:00.000Z;verwendet; with an empty
        // collector.
        while (row.size() < table.header.size()) {
            row.append(QString());
        }
        // Without a UUID column no row is matched, so such a file changes only in its form.
        const auto change = uuidAt >= 0 ? changes.constFind(row.at(uuidAt)) : changes.cend();
        if (change != changes.cend()) {
            if (change->use_date && useDateAt >= 0) {
                row[useDateAt] = *change->use_date;
            }
            if (statusAt >= 0) {
                row[statusAt] = change->status;
            }
        }
        out += core::csv::formatRow(row, "\r\n");
    }
    return out;
}

}  // namespace

// Rows that need no change come out as they were apart from the line end; the whole file as its
// plain parse and rewrite would write it.
void TestQrCodeFile::rewriteStatus_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected");  // null: as written plainly
    const QByteArray h = kHeader + "\r\n";
    // This case also checks the plain rewrite itself. z has no change and comes out byte for byte,
    // while c's engaged null date empties its UseDate.
    QTest::newRow("changed and unchanged rows")
        << QByteArray(h +
                      "a;o;t;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n"
                      "z;o;t;kein Aktualisierungsdatum;gültig;Jürgen\r\n"
                      "b;o;t;kein Aktualisierungsdatum;gültig;X\r\n"
                      "c;o;t;kein Aktualisierungsdatum;gültig;Y\r\n")
        << QByteArray(h +
                      "a;o;t;2024-05-01T10:00:00.000Z;verwendet;Anwohner persönlich\r\n"
                      "z;o;t;kein Aktualisierungsdatum;gültig;Jürgen\r\n"
                      "b;o;t;kein Aktualisierungsdatum;ungültig;X\r\n"
                      "c;o;t;;Verwendet;Y\r\n");
    // Lone "\r", "\n" and "\r\n" ends, blank lines and a last row without its end are all left to
    // parseTable and formatRow, and the real rewrite must produce the same bytes.
    QTest::newRow("line ends mixed, blank lines, no end at the end")
        << QByteArray(kHeader +
                      "\na;o;t;u;s;A\n\n\r\nz;o;t;u;s;Z\r\n\nb;o;t;u;s;B\rz2;o;t;u;s;C\r\r\n"
                      "c;o;t;u;s;D")
        << QByteArray();
    QTest::newRow("short rows") << QByteArray(
                                       h + "a;o;t;u\r\nz;o;t;u;s\r\nb\r\nz\r\n;o\r\nc;o;t;u;s;\r\n")
                                << QByteArray();
    // The quoted codes "a" and "x;y" must still be found in the map after unquoting. The other
    // fields cover kept and droppable quotes, line breaks inside quotes and a stray quote inside
    // an unquoted field.
    QTest::newRow("quoted fields") << QByteArray(h +
                                                 "a;o;t;u;s;\"Müller; \"\"Hans\"\"\"\r\n"
                                                 "z;o;t;u;s;\"ohne Grund\"\r\n"
                                                 "b;o;t;u;s;\"zwei\nZeilen\"\r\n"
                                                 "z;o;t;u;s;\"zwei\r\nZeilen\"\n"
                                                 "z;o;\"t\"t;u;s;x\"y\r\n"
                                                 "\"a\";o;t;u;s;\"\"\r\n"
                                                 "\"x;y\";o;t;u;s;A\r\n")
                                   << QByteArray();
    QTest::newRow("one code in several rows")
        << QByteArray(h + "a;o;t;u;s;1\r\nz;o;t;u;s;2\r\na;o2;t;u;s;3\r\n") << QByteArray();
    // Without a UUID column nothing matches, yet the file is not refused, unlike files that lack
    // UseDate or Status.
    QTest::newRow("header without UUID")
        << QByteArray("Code;UseDate;Status\r\na;u;s\r\n;u\r\n") << QByteArray();
    QTest::newRow("names twice, quoted header")
        << QByteArray("\"UUID\";Status;UseDate;\"a;b\";Status\na;s1;u;x;s2\nb;s1;u;x;s2\n")
        << QByteArray();
    QTest::newRow("byte-order mark")
        << QByteArray("\xef\xbb\xbf" + h + "a;o;t;u;s;A\r\n") << QByteArray();
    QTest::newRow("header only, no line end") << kHeader << QByteArray(h);
}

void TestQrCodeFile::rewriteStatus() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    const core::qrcodes::StatusChanges changes = statusChanges();
    const QByteArray plainly = rewrittenPlainly(content, changes);
    if (!expected.isNull()) {
        QCOMPARE(plainly, expected);
    }
    testsupport::WorkDir dir;
    dir.write("q.csv", content);
    // The real rewrite must produce the plain version's bytes in every case, and no journal may be
    // left afterwards.
    core::qrcodes::rewriteStatus(dir.file("q.csv"), changes);
    QCOMPARE(dir.read("q.csv"), plainly);
    QVERIFY(!QFileInfo::exists(core::sharedfile::journalPath(dir.file("q.csv"))));
}

// Each of these files is refused and left as it is. Header names are matched with case, so usedate
// and status count as missing.
void TestQrCodeFile::rewriteStatus_refusesFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("row wider than the header") << QByteArray(kHeader + "\r\na;o;t;u;s;A;B\r\n");
    // The quoted "A\nB" must count as one field, so that b's row, with seven fields, is the one
    // found too wide.
    QTest::newRow("wide row behind a quoted one")
        << QByteArray(kHeader + "\r\na;o;t;u;s;\"A\nB\"\r\nb;o;t;u;s;\"A\";B\r\n");
    QTest::newRow("blank header line") << QByteArray("\r\na;o\r\n");
    QTest::newRow("not UTF-8") << QByteArray(kHeader + "\r\na;o;t;u;g\xfcltig;A\r\n");
    QTest::newRow("quote left open") << QByteArray(kHeader + "\r\na;o;t;u;s;\"A\r\n");
    // A code would be marked used without its date, or not at all.
    QTest::newRow("header without UseDate")
        << QByteArray("UUID;OwnerUUID;Status\r\na;o;gültig\r\nz;o;gültig\r\n");
    QTest::newRow("header without Status")
        << QByteArray("UUID;UseDate;Abholer\r\na;u;A\r\nb;u;B\r\n");
    QTest::newRow("header names differing in case")
        << QByteArray("UUID;OwnerUUID;CreatedAt;usedate;status;Abholer\r\na;o;t;u;s;A\r\n");
}

void TestQrCodeFile::rewriteStatus_refusesFile() {
    QFETCH(QByteArray, content);
    testsupport::WorkDir dir;
    dir.write("q.csv", content);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             core::qrcodes::rewriteStatus(dir.file("q.csv"), statusChanges()));
    QCOMPARE(dir.read("q.csv"), content);
}

// A status UTF-8 cannot hold (a lone surrogate from the web API's JSON) fails the rewrite only
// when a row of that code is there to take it.
void TestQrCodeFile::rewriteStatus_unencodableStatusFailsWhereWritten() {
    testsupport::WorkDir dir;
    const QByteArray content = kHeader + "\r\na;o;t;u;gültig;A\r\n";
    dir.write("q.csv", content);
    core::qrcodes::StatusChanges changes;
    // z has no row, so the lone surrogate is never written and the rewrite completes. The file
    // comes out the same because it already has CRLF ends and nothing to change.
    changes.insert("z", {std::nullopt, QString(QChar(0xD800))});
    core::qrcodes::rewriteStatus(dir.file("q.csv"), changes);
    QCOMPARE(dir.read("q.csv"), content);
    // Now a's row must take the lone surrogate, and encoding it throws core::csv::CsvError before
    // the file is touched.
    changes.insert("a", {std::nullopt, QString(QChar(0xD800))});
    QVERIFY_THROWS_EXCEPTION(core::csv::CsvError,
                             core::qrcodes::rewriteStatus(dir.file("q.csv"), changes));
    QCOMPARE(dir.read("q.csv"), content);
}

// With the refresh's first read given, the rewrite still goes to what the file holds when the
// lock is taken.
void TestQrCodeFile::rewriteStatus_appliesToTheCurrentContent_data() {
    QTest::addColumn<QByteArray>("firstRead");
    QTest::addColumn<QByteArray>("current");
    const QByteArray rows = kHeader + "\r\na;o;t;u;gültig;A\nz;o;t;u;gültig;Z\r\n";
    QTest::newRow("unchanged since") << rows << rows;
    QTest::newRow("row added since") << rows << rows + "b;o;t;u;gültig;B\r\n";
    QTest::newRow("collector changed since")
        << rows << QByteArray(kHeader + "\r\na;o;t;u;gültig;Neu\nz;o;t;u;gültig;Z\r\n");
    // This first read holds a row wider than the header, which rewriteStatus would refuse, yet the
    // rewrite still goes ahead on the current content.
    QTest::newRow("first read unusable") << QByteArray(kHeader + "\r\na;o;t;u;s;A;B\r\n") << rows;
}

void TestQrCodeFile::rewriteStatus_appliesToTheCurrentContent() {
    QFETCH(QByteArray, firstRead);
    QFETCH(QByteArray, current);
    testsupport::WorkDir dir;
    dir.write("q.csv", current);
    core::qrcodes::rewriteStatus(dir.file("q.csv"), statusChanges(), firstRead);
    // The expected bytes come from the current file and not from firstRead, so b's added row and
    // the Neu collector survive the rewrite.
    QCOMPARE(dir.read("q.csv"), rewrittenPlainly(current, statusChanges()));
}

QTEST_GUILESS_MAIN(TestQrCodeFile)
#include "tst_qrcodefile.moc"

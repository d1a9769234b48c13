// The QR-code file's owner filter, its locked read and the collector's read and rewrite.
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/sharedfile.h"
#include "support/workdir.h"

#include <QtTest>

using core::csv::Row;

class TestQrCodeFile : public QObject {
    Q_OBJECT

private slots:
    void rowsOfOwner_data();
    void rowsOfOwner();
    void rowsOfOwner_rejects_data();
    void rowsOfOwner_rejects();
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
};

void TestQrCodeFile::rowsOfOwner_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("owner");  // a null text stands for no owner
    QTest::addColumn<QStringList>("codes");
    const QByteArray header = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    QTest::newRow("header only") << header << "o1" << QStringList{};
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
    QTest::newRow("five fields") << header + "c1;o1;t;u;s\r\n"
                                 << "o1" << QStringList{"c1"};
    QTest::newRow("quoted collector") << header + "c1;o1;t;u;s;\"Mai; \"\"er\"\"\"\r\n"
                                      << "o1" << QStringList{"c1"};
}

void TestQrCodeFile::rowsOfOwner() {
    QFETCH(QByteArray, file);
    QFETCH(QString, owner);
    QFETCH(QStringList, codes);
    const std::optional<QString> who = owner.isNull() ? std::nullopt : std::optional(owner);
    QStringList got;
    for (const Row& row : core::qrcodes::rowsOfOwner(core::qrcodes::parse(file), who)) {
        got << row.front();
    }
    QCOMPARE(got, codes);
}

void TestQrCodeFile::rowsOfOwner_rejects_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("empty line") << QByteArray("h;h\r\n\r\nc1;o1;t\r\n");
    QTest::newRow("one field") << QByteArray("h;h\r\nc1\r\n");
}

void TestQrCodeFile::rowsOfOwner_rejects() {
    QFETCH(QByteArray, file);
    // Whoever the owner: the file itself is faulty.
    QVERIFY_THROWS_EXCEPTION(core::qrcodes::FormatError,
                             core::qrcodes::rowsOfOwner(core::qrcodes::parse(file), std::nullopt));
}

void TestQrCodeFile::readLocked_missingFileIsCreatedNever() {
    testsupport::WorkDir dir;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, core::qrcodes::readLocked(dir.file("q.csv")));
    QVERIFY(!dir.exists("q.csv"));
}

void TestQrCodeFile::readLocked_lockFailureIsFileLockError() {
    testsupport::WorkDir dir;
    dir.write("q.csv", "h\r\n");
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY_THROWS_EXCEPTION(core::FileLockError, core::qrcodes::readLocked(dir.file("q.csv")));
    core::FileLock::setFailureHook({});
    QCOMPARE(core::qrcodes::readLocked(dir.file("q.csv")), QByteArray("h\r\n"));
}

namespace {

const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer";

std::optional<QString> uuidOrNone(const QString& uuid) {
    return uuid.isEmpty() ? std::nullopt : std::optional<QString>(uuid);
}

}  // namespace

void TestQrCodeFile::collectorOf_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("uuid");  // empty: no UUID
    QTest::addColumn<QString>("collector");
    const QByteArray two = kHeader + "\r\na;o;t;u;s;Erste\nb;o;t;u;s;B\r\na;o;t;u;s;Zweite\r\n";
    QTest::newRow("first of two rows") << two << "a"
                                       << "Erste";
    QTest::newRow("no such code") << two << "c"
                                  << "";
    QTest::newRow("no UUID") << QByteArray(kHeader + "\r\n;o;t;u;s;Leer\r\n") << ""
                             << "";
    QTest::newRow("five fields") << QByteArray(kHeader + "\r\na;o;t;u;s\r\n") << "a"
                                 << "";
    QTest::newRow("quoted") << QByteArray(kHeader + "\r\na;o;t;u;s;\"Eri \"\"E\"\"; M\"\r\n") << "a"
                            << "Eri \"E\"; M";
    QTest::newRow("case matters") << two << "A"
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

void TestQrCodeFile::setCollector_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("uuid");  // empty: no UUID
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray lf = kHeader + "\n";
    QTest::newRow("five fields gain the sixth")
        << QByteArray(kHeader + "\r\na;o;t;u;s\r\nb;o;t;u\r\n") << "a"
        << "Neu" << QByteArray(lf + "a;o;t;u;s;Neu\nb;o;t;u\n");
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
    {
        QFile file(dir.file("q.csv"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        core::FileLock lock(file);
        core::sharedfile::setStepHook([](core::sharedfile::Step step) {
            if (step == core::sharedfile::Step::AfterJournal) {
                throw std::runtime_error("died");
            }
        });
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            core::sharedfile::rewrite(file, lock, "h\r\nc0;o1;t;u;verwendet;a\r\n"));
        core::sharedfile::setStepHook({});
    }
    core::qrcodes::append(dir.file("q.csv"), Row{"c1", "o1", "t", "u", "gültig", "a"});
    QCOMPARE(dir.read("q.csv"), QByteArray("h\r\nc0;o1;t;u;verwendet;a\r\nc1;o1;t;u;gültig;a\r\n"));
    QVERIFY(!QFileInfo::exists(core::sharedfile::journalPath(dir.file("q.csv"))));
}

QTEST_GUILESS_MAIN(TestQrCodeFile)
#include "tst_qrcodefile.moc"

// The collector edit of the QR cards: its dialog, its save under the exclusive lock (also while
// another process holds it), the card's lock dialog, and a hostile name through every reader of
// the QR-code file.
#include "fixture.h"

#include "core/qrcodefile.h"
#include "datensatz/collectoredit.h"
#include "datensatz/qrrecycleview.h"
#include "service/service.h"
#include "statistik/usage.h"
#include "support/httppeer.h"
#include "support/stdoutcapture.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QtTest>

using datensatz::CollectorEdit;

namespace {

const QString kCode = QStringLiteral("5d1e9a3c-7b2f-4e6a-9c8d-0a1b2c3d4e5f");
const QString kOther = QStringLiteral("6e2fab4d-8c3a-4f7b-8d9e-1b2c3d4e5f60");

// Two cards of owner o1: kCode's line has six fields with the collector Maria, and kOther's line
// has only five, so it has no collector field.
QByteArray codes() {
    return RecordDir::kQrHeader + kCode.toUtf8() +
           ";o1;2024-04-01T08:00:00.000Z;2024-04-03T09:00:00.000Z;verwendet;Maria\r\n" +
           kOther.toUtf8() + ";o1;2024-04-02T08:00:00.000Z;kein Aktualisierungsdatum;gültig\r\n";
}

// A working folder with codes() and o1's list loaded; the console is captured.
struct Edit {
    // Members are built in declaration order (dir, out, list, edit), so codes() is on disk before
    // the list loads it, and the edit gets the loaded list.
    Edit() : list(QStringLiteral("o1")), edit(&list) { list.load_qr_data(); }
    struct CodesDir : RecordDir {
        CodesDir() { writeQrCodes(codes()); }
    } dir;
    testsupport::StdoutCapture out;
    datensatz::QRRecycleView list;
    CollectorEdit edit;
    datensatz::LockDialog* lockDialog() const { return edit.findChild<datensatz::LockDialog*>(); }
};

}  // namespace

class TestCollectorEdit : public QObject {
    Q_OBJECT

private slots:
    void open_fillsStoredCollector_data();
    void open_fillsStoredCollector();
    void open_missingFile_printsAndOpensEmpty();
    void save_writesAsTypedAndReloads();
    void save_whileAnotherProcessHoldsLock_waitsThenApplies();
    void saveLockFailure_cardLockDialogRetrySaves();
    void readLockFailure_retryOpensFilledDialog();
    void hostileName_readsBackThroughEveryReader();
};

void TestCollectorEdit::open_fillsStoredCollector_data() {
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("shown");
    // The five-field line and the empty UUID both show an empty collector, not an error.
    QTest::newRow("six fields") << kCode << "Maria";
    QTest::newRow("five fields") << kOther << "";
    QTest::newRow("card without UUID") << ""
                                       << "";
}

void TestCollectorEdit::open_fillsStoredCollector() {
    QFETCH(QString, uuid);
    QFETCH(QString, shown);
    Edit e;
    e.edit.open_edit_dialog(uuid);
    QVERIFY(e.edit.dialog());
    QVERIFY(e.edit.dialog()->isOpen());
    QCOMPARE(e.edit.dialog()->text(), shown);
}

void TestCollectorEdit::open_missingFile_printsAndOpensEmpty() {
    RecordDir dir;
    testsupport::StdoutCapture out;
    // No list is passed, and the folder has no qrcodes.csv.
    CollectorEdit edit(nullptr);
    edit.open_edit_dialog(kCode);
    QCOMPARE(edit.dialog()->text(), QString());
    QVERIFY(out.lines().contains(
        QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(dir.qrPath())));
    // The missing file is only printed to the console; the folder records no error for it.
    QCOMPARE(dir.errors(), QStringList());
}

void TestCollectorEdit::save_writesAsTypedAndReloads() {
    Edit e;
    RecordDir& dir = e.dir;
    e.edit.open_edit_dialog(kOther);
    e.edit.dialog()->setText(QStringLiteral(" Lehmann "));
    e.edit.save_picker_name();
    QVERIFY(!e.edit.dialog()->isOpen());
    // The sixth field is added to kOther's line with the typed spaces kept, and the file is
    // written back with "\n" line ends instead of the "\r\n" it was given.
    QCOMPARE(dir.dir().read("qrcodes.csv"),
             "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\n" + kCode.toUtf8() +
                 ";o1;2024-04-01T08:00:00.000Z;2024-04-03T09:00:00.000Z;verwendet;Maria\n" +
                 kOther.toUtf8() +
                 ";o1;2024-04-02T08:00:00.000Z;kein Aktualisierungsdatum;gültig; Lehmann \n");
    // The list entry ends in ", " followed by the untrimmed name, which is why there are two
    // spaces.
    QVERIFY(e.list.entry_text(1).endsWith(QStringLiteral(",  Lehmann ")));
}

void TestCollectorEdit::save_whileAnotherProcessHoldsLock_waitsThenApplies() {
    Edit e;
    RecordDir& dir = e.dir;
    e.edit.open_edit_dialog(kCode);
    e.edit.dialog()->setText(QStringLiteral("Jonas"));

    QProcess holder;
    // The holder keeps the exclusive lock for 1500 ms, then appends its own line.
    holder.start(testsupport::helperExecutable(QStringLiteral("datensatz_qrworker")),
                 {QStringLiteral("hold"), dir.qrPath(), QStringLiteral("1500"),
                  QStringLiteral("neu;o1;t;u;s;A")});
    // Reading "locked" first makes sure the save starts while the other process holds the lock.
    QVERIFY(holder.waitForReadyRead(20000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
    QElapsedTimer waited;
    waited.start();
    e.edit.save_picker_name();
    // Part of the 1500 ms can pass before the save begins, so only 1000 ms of waiting is required.
    QVERIFY2(waited.elapsed() >= 1000, qPrintable(QString::number(waited.elapsed())));
    // The save's wait spun the event loop, which may have seen the holder's end already.
    QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(20000));
    QCOMPARE(holder.exitCode(), 0);

    QVERIFY(!e.lockDialog());
    // Neither write is lost: the collector is Jonas, the holder's line is last, and the reloaded
    // list has three cards.
    QCOMPARE(core::qrcodes::collectorOf(dir.qrPath(), kCode), QStringLiteral("Jonas"));
    QVERIFY(dir.dir().read("qrcodes.csv").endsWith("\nneu;o1;t;u;s;A\n"));
    QCOMPARE(e.list.count(), 3);
}

void TestCollectorEdit::saveLockFailure_cardLockDialogRetrySaves() {
    Edit e;
    RecordDir& dir = e.dir;
    e.edit.open_edit_dialog(kCode);
    e.edit.dialog()->setText(QStringLiteral("Jonas"));
    // While this hook returns true, every lock attempt fails; it is cleared right after the save
    // so that the retry can take the lock.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    e.edit.save_picker_name();
    core::FileLock::setFailureHook({});

    // The failed save leaves the file exactly as codes() wrote it.
    QCOMPARE(dir.dir().read("qrcodes.csv"), codes());
    QVERIFY(!e.edit.dialog()->isOpen());
    // The save's wait runs the event loop, which may delete the dismissed dialog.
    QPointer<datensatz::LockDialog> lock = e.lockDialog();
    QVERIFY(lock);
    QVERIFY(lock->isOpen());
    QVERIFY(!lock->plainRetry());
    // Emitting retry repeats the save, now without the failure hook.
    emit lock->retry();
    // The dialog is either closed or has already been deleted, which QPointer turns into null.
    QVERIFY(!lock || !lock->isOpen());
    QCOMPARE(core::qrcodes::collectorOf(dir.qrPath(), kCode), QStringLiteral("Jonas"));
    QVERIFY(e.list.entry_text(0).endsWith(QStringLiteral(", Jonas")));
}

void TestCollectorEdit::readLockFailure_retryOpensFilledDialog() {
    Edit e;
    RecordDir& dir = e.dir;
    core::FileLock::setFailureHook([](const QString&) { return true; });
    e.edit.open_edit_dialog(kCode);
    core::FileLock::setFailureHook({});
    // A failed read opens the dialog empty; the retry below fills it with Maria.
    QCOMPARE(e.edit.dialog()->text(), QString());
    datensatz::LockDialog* lock = e.lockDialog();
    QVERIFY(lock);
    emit lock->retry();
    QVERIFY(e.edit.dialog()->isOpen());
    QCOMPARE(e.edit.dialog()->text(), QStringLiteral("Maria"));
    // Reading and retrying never write the file.
    QCOMPARE(dir.dir().read("qrcodes.csv"), codes());
}

void TestCollectorEdit::hostileName_readsBackThroughEveryReader() {
    // The name contains quotes, a semicolon and a comma, which are the separator and quoting
    // characters of the CSV line.
    const QString name = QStringLiteral("Erika \"Eri\" Muster; Nachbarin, \"\"");
    testsupport::HttpPeer peer;
    // Every status lookup answers "verwendet" with an update time in July.
    peer.on("GET", "/api/qr-codes/find-by-qrcode/.+",
            testsupport::Reply::json("{\"data\": {\"attributes\": {\"Status\": \"verwendet\", "
                                     "\"updatedAt\": \"2024-07-08T09:10:11.000Z\"}}}"));
    Edit e;
    RecordDir& dir = e.dir;
    e.edit.open_edit_dialog(kOther);
    e.edit.dialog()->setText(name);
    e.edit.save_picker_name();

    // The collector edit's own read.
    e.edit.open_edit_dialog(kOther);
    QCOMPARE(e.edit.dialog()->text(), name);
    // The record list.
    QVERIFY(e.list.entry_text(1).endsWith(QStringLiteral(", ") + name));
    // The synchronisation pass rewrites the line with its own status and keeps the name.
    service::PassContext context;
    context.api_url = peer.url();
    context.path_qrcodes = dir.qrPath();
    context.token = QStringLiteral("tok");
    // The single change is kOther's line, which moves from gültig to verwendet.
    QCOMPARE(service::run_pass(context).changes, 1);
    const std::vector<core::csv::Row> rows =
        core::qrcodes::parse(core::qrcodes::readLocked(dir.qrPath()));
    // Row 0 is the header, so index 2 is kOther.
    QCOMPARE(rows.at(2).at(core::qrcodes::Status), QStringLiteral("verwendet"));
    QCOMPARE(rows.at(2).at(core::qrcodes::Collector), name);
    // The statistics count both uses, each in its own month.
    const statistik::MonthlyCounts counts = statistik::analyze_data(statistik::load_qr_data());
    // kCode's use date is in April and kOther's new update time is in July, which land at indexes
    // 3 and 6 here.
    QCOMPARE(counts[3], 1);
    QCOMPARE(counts[6], 1);
    // None of the readers recorded an error for the hostile name.
    QCOMPARE(dir.errors(), QStringList());
}

QTEST_GUILESS_MAIN(TestCollectorEdit)
#include "tst_collectoredit.moc"

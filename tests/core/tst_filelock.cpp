/*
 * Tests core::FileLock, a lock taken on an open QFile in Exclusive or Shared mode. It covers which
 * mode pairs exclude each other between separate handles, and how a failure hook, a closed file
 * and an early unlock interact with the destructor. It also checks whether helper processes
 * appending to and rewriting one CSV file under the lock leave every row once. Contender opens its
 * own handle and locks it on a background thread, so the test thread can watch whether that lock
 * waits.
 */
#include "core/csv.h"
#include "core/filelock.h"
#include "support/workdir.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>

using core::FileLock;
using core::FileLockError;

namespace {

// Takes a lock on its own handle of `path` in another thread and reports when it holds it.
class Contender {
public:
    // Each Contender opens its own QFile, so the locks compete across separate handles rather than
    // sharing one.
    Contender(const QString& path, FileLock::Mode mode) : file_(path) {
        if (!file_.open(QIODevice::ReadWrite)) {
            qFatal("cannot open %s", qPrintable(path));
        }
        thread_ = std::thread([this, mode] {
            // locked_ is set only after this constructor returns, so locked() tells whether the
            // wait for the lock has ended.
            FileLock lock(file_, mode);
            locked_ = true;
            while (!release_) {
                std::this_thread::yield();
            }
        });
    }
    ~Contender() { release(); }
    // release_ lets the worker leave its loop and drop the lock. If the worker is still waiting
    // for the lock, join blocks until the lock is granted.
    void release() {
        release_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool locked() const { return locked_; }

private:
    QFile file_;
    std::thread thread_;
    // Both flags are read and written from two threads without a mutex, hence atomics.
    std::atomic<bool> locked_ = false;
    std::atomic<bool> release_ = false;
};

}  // namespace

// Registers FileLock::Mode with Qt's meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(FileLock::Mode)

class TestFileLock : public QObject {
    Q_OBJECT

private slots:
    void excludesOtherHandles_data();
    void excludesOtherHandles();
    void reportsFailures();
    void serialisesProcesses();
};

void TestFileLock::excludesOtherHandles_data() {
    QTest::addColumn<FileLock::Mode>("held");
    QTest::addColumn<FileLock::Mode>("wanted");
    QTest::addColumn<bool>("waits");

    QTest::newRow("exclusive blocks exclusive")
        << FileLock::Mode::Exclusive << FileLock::Mode::Exclusive << true;
    QTest::newRow("exclusive blocks shared")
        << FileLock::Mode::Exclusive << FileLock::Mode::Shared << true;
    QTest::newRow("shared blocks exclusive")
        << FileLock::Mode::Shared << FileLock::Mode::Exclusive << true;
    QTest::newRow("shared locks coexist")
        << FileLock::Mode::Shared << FileLock::Mode::Shared << false;
}

void TestFileLock::excludesOtherHandles() {
    QFETCH(FileLock::Mode, held);
    QFETCH(FileLock::Mode, wanted);
    QFETCH(bool, waits);

    testsupport::WorkDir dir;
    dir.write("data.csv", "UUID\r\n");
    QFile mine(dir.file("data.csv"));
    QVERIFY(mine.open(QIODevice::ReadWrite));
    // std::optional lets the test destroy the lock at a chosen point, after its early unlock.
    std::optional<FileLock> lock(std::in_place, mine, held);

    Contender other(dir.file("data.csv"), wanted);
    if (waits) {
        // 300 ms gives an unblocked contender time to lock; passing shows only that it had not
        // locked by then.
        QTest::qWait(300);
        QVERIFY(!other.locked());
        lock->unlock();
    }
    // In the shared-with-shared row nothing was unlocked, so the contender must lock while this
    // lock is still held.
    QTRY_VERIFY_WITH_TIMEOUT(other.locked(), 5000);

    // The destructor after an early unlock must not release someone else's lock.
    lock.reset();
    // A shared third lock must still wait while other holds its exclusive one; had the destructor
    // above released other's lock, third would get through.
    if (wanted == FileLock::Mode::Exclusive) {
        Contender third(dir.file("data.csv"), FileLock::Mode::Shared);
        QTest::qWait(200);
        QVERIFY(!third.locked());
        other.release();
        QTRY_VERIFY_WITH_TIMEOUT(third.locked(), 5000);
    }
}

void TestFileLock::reportsFailures() {
    testsupport::WorkDir dir;
    dir.write("a.csv", "x\n");
    dir.write("b.csv", "x\n");
    QFile a(dir.file("a.csv"));
    QFile b(dir.file("b.csv"));
    QVERIFY(a.open(QIODevice::ReadWrite));
    QVERIFY(b.open(QIODevice::ReadWrite));

    // Returning true for a path makes locking it fail, so only a.csv is refused here.
    FileLock::setFailureHook([](const QString& path) { return path.endsWith("a.csv"); });
    try {
        FileLock lock(a);
        QFAIL("the hook did not refuse the lock");
    } catch (const FileLockError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(dir.file("a.csv")), e.what());
    }
    { FileLock lock(b); }
    // An empty hook restores normal locking.
    FileLock::setFailureHook({});
    { FileLock lock(a); }

    QFile closed(dir.file("b.csv"));
    // closed was never opened, so locking it throws FileLockError.
    QVERIFY_THROWS_EXCEPTION(FileLockError, FileLock lock(closed));

    // Writes through the QFile's buffer reach the file before the lock is released.
    {
        FileLock lock(b);
        b.seek(b.size());
        b.write("y\n");
        lock.unlock();
        // dir.read opens the file anew, so "y\n" must already be on disk after unlock, not left in
        // b's buffer.
        QCOMPARE(dir.read("b.csv"), QByteArray("x\ny\n"));
    }
    // Closing first already released the lock; the destructor must leave the number alone.
    {
        FileLock lock(b);
        b.close();
    }
    { FileLock lock(a); }
}

// Eight processes append rows one lock at a time while a ninth keeps rewriting the whole file:
// every row must end up in the file exactly once, and the file must stay well-formed.
void TestFileLock::serialisesProcesses() {
    testsupport::WorkDir dir;
    const QString path = dir.file("qrcodes.csv");
    const QString stop = dir.file("stop");
    dir.write("qrcodes.csv", "UUID;Nr;Text\r\n");
    const QString worker = testsupport::helperExecutable("lockworker");
    constexpr int kWorkers = 8;
    constexpr int kRows = 200;

    QProcess rewriter;
    rewriter.start(worker, {"rewrite", path, stop});
    QVERIFY2(rewriter.waitForStarted(), qPrintable(rewriter.errorString()));

    std::vector<std::unique_ptr<QProcess>> appenders;
    for (int w = 0; w < kWorkers; ++w) {
        auto& p = appenders.emplace_back(std::make_unique<QProcess>());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(worker, {"append", path, QStringLiteral("w%1").arg(w), QString::number(kRows)});
    }
    for (auto& p : appenders) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    dir.write("stop", "");
    QVERIFY(rewriter.waitForFinished(60000));
    QVERIFY2(rewriter.exitCode() == 0, rewriter.readAllStandardError().constData());
    qInfo("rewrite passes: %s", rewriter.readAllStandardOutput().trimmed().constData());

    const auto rows = core::csv::parse(dir.read("qrcodes.csv"));
    // One header plus 8 * 200 rows gives 1601; a lost or doubled row changes the count.
    QCOMPARE(rows.size(), size_t(1 + kWorkers * kRows));
    QCOMPARE(rows.front(), (core::csv::Row{"UUID", "Nr", "Text"}));
    QSet<QString> seen;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        QCOMPARE(row.size(), 3);
        // The third field holds a semicolon, quotes and a line feed, so a write that broke CSV
        // quoting would not parse back to it.
        QCOMPARE(row[2], QStringLiteral("p;\"%1\"\n%2").arg(row[0], row[1]));
        const QString key = row[0] + "/" + row[1];
        QVERIFY2(!seen.contains(key), qPrintable("twice: " + key));
        seen.insert(key);
    }
    QCOMPARE(seen.size(), kWorkers * kRows);
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"

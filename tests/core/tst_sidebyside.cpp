#include "core/sidebyside.h"

#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <vector>

class SideBySideTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { core::startThreads(); }

    void everyItemRunsOnce_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("fewer than threads") << 2;
        QTest::newRow("many") << 1000;
    }
    void everyItemRunsOnce() {
        QFETCH(int, count);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        core::sideBySide(runs.size(), [&](size_t k) { ++runs[k]; });
        for (const std::atomic<int>& n : runs) {
            QCOMPARE(n.load(), 1);
        }
    }

    // The other items still run, and what comes out is the failure of the lowest item.
    void firstFailureByItemComesOutAfterAll() {
        std::atomic<int> ran{0};
        try {
            core::sideBySide(64, [&](size_t k) {
                ++ran;
                if (k == 40 || k == 7 || k == 63) {
                    throw std::runtime_error(std::to_string(k));
                }
            });
            QFAIL("no exception");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("7"));
        }
        QCOMPARE(ran.load(), 64);
    }

    // Items that work side by side themselves, more of them than the pool has threads, so that
    // every thread waits in an inner call: the calls end, each inner item run once.
    void nestedCallsEndWhileEveryThreadIsBusy() {
        const int outer = 3 * QThreadPool::globalInstance()->maxThreadCount();
        std::atomic<int> inner{0};
        core::sideBySide(static_cast<size_t>(outer), [&](size_t) {
            core::sideBySide(50, [&](size_t) { ++inner; });
        });
        QCOMPARE(inner.load(), outer * 50);
    }
};

QTEST_GUILESS_MAIN(SideBySideTest)
#include "tst_sidebyside.moc"

// Several workstations add and edit residents at the same time, each a separate process.
#include "fixture.h"

#include "core/csv.h"

#include <QProcess>
#include <QtTest>

#include <map>
#include <memory>
#include <vector>

class TestRegisterConcurrency : public QObject {
    Q_OBJECT

private slots:
    void addsAndEditsFromSeveralProcesses();
};

// Four worker processes run at once on one file, each adding 60 residents through the dialog and
// editing every one it added; no add or edit may be lost or duplicated.
void TestRegisterConcurrency::addsAndEditsFromSeveralProcesses() {
    RegisterDir dir;
    // This seed row must come through untouched as rows[1].
    dir.writeResidents(RegisterDir::kHeader + "u0;Frau;Erste;Bewohnerin;Weg;1;Ort;00001\r\n");
    constexpr int kWorkers = 4;
    constexpr int kEach = 60;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        auto process = std::make_unique<QProcess>();
        process->start(testsupport::helperExecutable(QStringLiteral("register_worker")),
                       {dir.dir().path(), QStringLiteral("w%1").arg(w), QString::number(kEach)});
        QVERIFY(process->waitForStarted());
        workers.push_back(std::move(process));
    }
    // Vornamen are "<worker>-<i>", e.g. "w2-5" for worker w2's sixth add, so each is unique across
    // workers.
    std::map<QString, QString> added;  // Vorname -> UUID as the worker made it
    for (auto& process : workers) {
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitCode(), 0);
        const QStringList lines = QString::fromUtf8(process->readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("ADDED "))) {
                // A line "ADDED <uuid> w1-7" gives the UUID as section 1 and the Vorname as
                // everything from section 2 on.
                added[line.section(QLatin1Char(' '), 2)] = line.section(QLatin1Char(' '), 1, 1);
            }
        }
    }
    // 240 distinct names means every worker reported all of its adds.
    QCOMPARE(int(added.size()), kWorkers * kEach);

    const std::vector<core::csv::Row> rows = core::csv::parse(dir.residents());
    // Header, the seed row and 240 added rows: 242 rows.
    QCOMPARE(int(rows.size()), 2 + kWorkers * kEach);
    QCOMPARE(rows[1],
             (QStringList{"u0", "Frau", "Erste", "Bewohnerin", "Weg", "1", "Ort", "00001"}));
    std::map<QString, int> seen;
    for (size_t r = 2; r < rows.size(); ++r) {
        const core::csv::Row& row = rows[r];
        QCOMPARE(row.size(), 8);
        const QString& vorname = row[2];
        ++seen[vorname];
        QVERIFY2(added.count(vorname) == 1, qPrintable(vorname));
        QCOMPARE(row[0], added[vorname]);
        // Every row carries its edit, so no later add wrote back a row without it.
        QCOMPARE(row[3], QStringLiteral("edited-") + vorname);
    }
    for (const auto& [vorname, times] : seen) {
        QCOMPARE(times, 1);
    }
    QCOMPARE(dir.errors(), QStringList());
}

QTEST_GUILESS_MAIN(TestRegisterConcurrency)
#include "tst_registerconcurrency.moc"

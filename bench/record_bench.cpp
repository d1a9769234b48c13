// The QR list's load of the QR-code file, as the record screen runs it at sign-in (no resident
// handed over yet): read under the lock, every row printed, the owner's rows kept. Modes for
// bench/run_record.sh:
//   bench_record --write-rows=<file> --bytes=B        codes of many residents until B bytes
//   bench_record --write-semicolons=<file> --bytes=B  the header, then one line of B semicolons
//   bench_record --limit=<file>                       reads it through once, prints the time
//   bench_record --load=<file> [--runs=N] [--owner=U] in this fresh process: the first load
//                (cold), then N more (warm), each printing the rows to standard output as the
//                list does; then one JSON line to standard error with the times, the entries
//                listed and the process's peak memory after the first load and after all.
//                Without --owner no resident is shown.
//   bench_record --migrate=<file> [--runs=N] the start's collector-column migration of the file,
//                once (first) and N more times (warm), in this fresh process; one JSON line with
//                the times and the peak memory before the first and after the last. Meant for a
//                file that has its collector column, which every run leaves as it is.
#include "measure.h"

#include "core/config.h"
#include "core/ini.h"
#include "core/sidebyside.h"
#include "datensatz/qrrecycleview.h"
#include "shell/migration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A UUID's form from the seeded generator, so that every run writes the same file.
QByteArray uuid(QRandomGenerator& random) {
    const QByteArray hex = QByteArray::number(random.generate64(), 16).rightJustified(16, '0') +
                           QByteArray::number(random.generate64(), 16).rightJustified(16, '0');
    return hex.first(8) + '-' + hex.sliced(8, 4) + '-' + hex.sliced(12, 4) + '-' +
           hex.sliced(16, 4) + '-' + hex.sliced(20);
}

// A time in the web API's form, within five years.
QByteArray stamp(QRandomGenerator& random) {
    constexpr qint64 k2021 = 1609459200000;  // 2021-01-01, in ms since the epoch
    return QDateTime::fromMSecsSinceEpoch(k2021 + random.bounded(qint64(5) * 365 * 86400000),
                                          Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toLatin1();
}

const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";

// Codes of 10 000 residents, a third of them used, collectors with umlauts and quoting.
QByteArray rowsFile(qint64 bytes) {
    static const char* const collectors[] = {"Anwohner persönlich", "Erika Mustermann",
                                             "\"Müller; Hans\"", "Jürgen Öztürk", ""};
    QRandomGenerator random(4711);
    std::vector<QByteArray> owners;
    for (int i = 0; i < 10000; ++i) {
        owners.push_back(uuid(random));
    }
    QByteArray out = kHeader;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const bool used = random.bounded(3) == 0;
        out += uuid(random) + ';' + owners[random.bounded(int(owners.size()))] + ';' +
               stamp(random) + ';' + (used ? stamp(random) : "kein Aktualisierungsdatum") + ';' +
               (used ? "verwendet" : "gültig") + ';' + collectors[random.bounded(5)] + "\r\n";
    }
    return out;
}

QByteArray semicolonsFile(qint64 bytes) {
    return kHeader + QByteArray(bytes, ';') + "\r\n";
}

// The process's peak memory so far.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // in KiB
}

int load(const QString& path, int runs, const std::optional<QString>& owner) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), path);
    ini.save(core::kConfigFile);
    // The program starts its threads at start-up, before the sign-in.
    core::startThreads();
    datensatz::QRRecycleView list(owner);
    bench::Clock::time_point start = bench::Clock::now();
    list.load_qr_data();
    const double cold = bench::msSince(start);
    const double coldPeak = peakMiB();
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        start = bench::Clock::now();
        list.load_qr_data();
        warm.push_back(bench::msSince(start));
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "{\"cold_ms\": %.3f, \"warm_ms\": %.3f, \"cold_peak_mib\": %.1f, "
                 "\"peak_mib\": %.1f, \"entries\": %d}\n",
                 cold, bench::median(warm), coldPeak, peakMiB(), list.count());
    return 0;
}

int migrate(const QString& path, int runs) {
    core::startThreads();
    const double before = peakMiB();
    bench::Clock::time_point start = bench::Clock::now();
    shell::migrateQrCodesFile(path);
    const double first = bench::msSince(start);
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        start = bench::Clock::now();
        shell::migrateQrCodesFile(path);
        warm.push_back(bench::msSince(start));
    }
    std::printf(
        "{\"first_ms\": %.3f, \"warm_ms\": %.3f, \"peak_before_mib\": %.1f, "
        "\"peak_mib\": %.1f}\n",
        first, bench::median(warm), before, peakMiB());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString writeRows, writeSemicolons, limitFile, loadFile, migrateFile;
    std::optional<QString> owner;
    qint64 bytes = qint64(100) << 20;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (const char* v = bench::option(argv[i], "--write-rows=")) {
            writeRows = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--write-semicolons=")) {
            writeSemicolons = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--bytes=")) {
            bytes = std::atoll(v);
        } else if (const char* v = bench::option(argv[i], "--limit=")) {
            limitFile = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--load=")) {
            loadFile = QFileInfo(QString::fromLocal8Bit(v)).absoluteFilePath();
        } else if (const char* v = bench::option(argv[i], "--migrate=")) {
            migrateFile = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--runs=")) {
            runs = std::atoi(v);
        } else if (const char* v = bench::option(argv[i], "--owner=")) {
            owner = QString::fromLocal8Bit(v);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!writeRows.isEmpty()) {
        return bench::writeFile(writeRows, rowsFile(bytes)) ? 0 : 1;
    }
    if (!writeSemicolons.isEmpty()) {
        return bench::writeFile(writeSemicolons, semicolonsFile(bytes)) ? 0 : 1;
    }
    if (!limitFile.isEmpty()) {
        return bench::limit(limitFile);
    }
    if (!loadFile.isEmpty()) {
        return load(loadFile, runs, owner);
    }
    if (!migrateFile.isEmpty()) {
        return migrate(migrateFile, runs);
    }
    std::fprintf(stderr, "nothing to do: see the modes at the top of record_bench.cpp\n");
    return 2;
}

// The synchronisation pass over the open codes of a QR-code file against a web API on loopback,
// and the statistics count over a large QR-code file. Extra modes for bench/run_service.sh:
//   bench_service --write-codes=<file> [--codes=N]   N open codes (default 10 000), then exits
//   bench_service --write-usage=<file> [--rows=N]    N rows for the count (default 1 000 000)
//                 [--long-line=MiB]                  and one more row in their middle whose
//                                                     collector runs to MiB mebibytes
//   bench_service --write-usage=<file> --bytes=B     rows for the count until there are B bytes
//   bench_service --api=<url> --token=<jwt> --codes-file=<file> --usage-file=<file> [benchmark
//                 flags]                              runs BM_Pass and BM_StatistikCount
//   bench_service --limit=<file>                      reads it through once, prints the time
//   bench_service --count=<file> [--runs=N]           in this fresh process: the first count
//                 (cold), then N more (warm); prints one JSON line with the monthly counts and
//                 the process's peak memory
//   bench_service --pass=<file> --api=<url> --token=<jwt> --out=<file> [--runs=N]
//                 the same for passes, each over a fresh copy; the first one's result to --out
#include "measure.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/ini.h"
#include "core/sidebyside.h"
#include "service/service.h"
#include "statistik/usage.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace {

QString gApi, gToken, gCodesFile, gUsageFile;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


QByteArray uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

QByteArray stamp(QRandomGenerator& random) {
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(random.bounded(2021, 2026))
        .arg(random.bounded(1, 13), 2, 10, QLatin1Char('0'))
        .arg(random.bounded(1, 29), 2, 10, QLatin1Char('0'))
        .arg(random.bounded(24), 2, 10, QLatin1Char('0'))
        .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(random.bounded(1000), 3, 10, QLatin1Char('0'))
        .toLatin1();
}

const char* const kCollectors[] = {"Anwohner persönlich", "Erika Mustermann", "\"Müller; Hans\"",
                                   "Jürgen Öztürk"};

QByteArray codesFile(int count) {
    QRandomGenerator random(4711);
    QByteArray out = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    const QByteArray owner = uuid();
    for (int i = 0; i < count; ++i) {
        out += uuid() + ';' + owner + ';' + stamp(random) + ";kein Aktualisierungsdatum;gültig;" +
               kCollectors[random.bounded(4)] + "\r\n";
    }
    return out;
}

// Mostly used codes with the web API's time stamps, some still open, a few in other forms: `rows`
// of them, or as many as make `bytes`. With `longLine`, one more row in their middle, used in a
// month, holds a collector's name of that many bytes.
QByteArray usageFile(int rows, qint64 bytes = 0, qsizetype longLine = 0) {
    QRandomGenerator random(815);
    QByteArray out = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    out.reserve(std::max<qint64>(qint64(rows) * 160, bytes) + longLine + 256);
    const QByteArray owner = uuid();
    for (int i = 0; i < rows || out.size() < bytes; ++i) {
        if (longLine > 0 && i == rows / 2) {
            const QByteArray name = "Jürgen Öztürk ";
            out += uuid() + ';' + owner + ';' + stamp(random) + ';' + stamp(random) + ";verwendet;";
            for (const qsizetype end = out.size() + longLine; out.size() + name.size() <= end;) {
                out += name;
            }
            out += QByteArray(longLine % name.size(), 'x') + "\r\n";
        }
        const int kind = random.bounded(100);
        QByteArray useDate, status = "verwendet";
        if (kind < 70) {
            useDate = stamp(random);
        } else if (kind < 95) {
            useDate = "kein Aktualisierungsdatum";
            status = "gültig";
        } else if (kind < 98) {
            useDate = stamp(random);
            useDate.truncate(useDate.indexOf('.'));
            useDate += 'Z';  // no fraction
        } else {
            useDate = stamp(random);
            status = "ungültig";
        }
        out += uuid() + ';' + owner + ';' + stamp(random) + ';' + useDate + ';' + status + ';' +
               kCollectors[random.bounded(4)] + "\r\n";
    }
    return out;
}

void BM_Pass(benchmark::State& state) {
    if (gApi.isEmpty() || gCodesFile.isEmpty()) {
        state.SkipWithError("needs --api, --token and --codes-file");
        return;
    }
    const QByteArray pristine = readAll(gCodesFile);
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("qrcodes.csv"));
    service::PassContext context;
    context.api_url = gApi;
    context.path_qrcodes = work;
    context.token = gToken;
    double writeLockMs = 0, readLockMs = 0, lookups = 0, changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::writeFile(work, pristine);
        state.ResumeTiming();
        const service::PassStats stats = service::run_pass(context);
        writeLockMs += std::chrono::duration<double, std::milli>(stats.write_lock).count();
        readLockMs += std::chrono::duration<double, std::milli>(stats.read_lock).count();
        lookups += stats.lookups;
        changes += stats.changes;
    }
    state.counters["write_lock_ms"] =
        benchmark::Counter(writeLockMs, benchmark::Counter::kAvgIterations);
    state.counters["read_lock_ms"] =
        benchmark::Counter(readLockMs, benchmark::Counter::kAvgIterations);
    state.counters["lookups"] = benchmark::Counter(lookups, benchmark::Counter::kAvgIterations);
    state.counters["changes"] = benchmark::Counter(changes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Pass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StatistikCount(benchmark::State& state) {
    if (gUsageFile.isEmpty()) {
        state.SkipWithError("needs --usage-file");
        return;
    }
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), gUsageFile);
    ini.save(core::kConfigFile);
    qint64 total = 0;
    for (auto _ : state) {
        const statistik::MonthlyCounts counts = statistik::analyze_data(statistik::load_qr_data());
        total = std::accumulate(counts.begin(), counts.end(), qint64(0));
        benchmark::DoNotOptimize(total);
    }
    state.counters["counted"] = double(total);
    QDir::setCurrent(previous);
}
BENCHMARK(BM_StatistikCount)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every count and every pass below runs in a working folder of its own with config.ini.
void enterWorkFolder(const QTemporaryDir& dir, const QString& key, const QString& path) {
    QDir::setCurrent(dir.path());
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), key, path);
    ini.save(core::kConfigFile);
}

int countMode(const QString& path, int runs) {
    QTemporaryDir dir;
    enterWorkFolder(dir, QStringLiteral("path_qrcodes"), path);
    // The program starts its threads at start-up, before the sign-in.
    core::startThreads();
    bench::Clock::time_point start = bench::Clock::now();
    const statistik::MonthlyCounts counts = statistik::analyze_data(statistik::load_qr_data());
    const double cold = bench::msSince(start);
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        start = bench::Clock::now();
        benchmark::DoNotOptimize(statistik::analyze_data(statistik::load_qr_data()));
        warm.push_back(bench::msSince(start));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"cold_ms\": %.3f, \"warm_ms\": %.3f, \"peak_mib\": %.1f, \"months\": [", cold,
                bench::median(warm), double(usage.ru_maxrss) / 1024);  // ru_maxrss is in KiB
    for (size_t i = 0; i < counts.size(); ++i) {
        std::printf(i ? ", %lld" : "%lld", static_cast<long long>(counts[i]));
    }
    std::printf("]}\n");
    return 0;
}

int passMode(const QString& codes, const QString& out, int runs) {
    const QByteArray pristine = readAll(codes);
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("qrcodes.csv"));
    enterWorkFolder(dir, QStringLiteral("path_qrcodes"), work);
    service::PassContext context;
    context.api_url = gApi;
    context.path_qrcodes = work;
    context.token = gToken;
    std::vector<double> times, writeLocks;
    service::PassStats first;
    for (int i = 0; i <= runs; ++i) {
        if (!bench::writeFile(work, pristine)) {
            return 1;
        }
        const bench::Clock::time_point start = bench::Clock::now();
        const service::PassStats stats = service::run_pass(context);
        times.push_back(bench::msSince(start));
        writeLocks.push_back(std::chrono::duration<double, std::milli>(stats.write_lock).count());
        if (i == 0) {
            first = stats;
            if (!bench::writeFile(out, readAll(work))) {
                return 1;
            }
        }
    }
    const double cold = times.front();
    times.erase(times.begin());
    // The lock's share is taken over the same passes as the time it is a share of.
    writeLocks.erase(writeLocks.begin());
    std::printf(
        "{\"cold_ms\": %.3f, \"warm_ms\": %.3f, \"write_lock_ms\": %.3f, "
        "\"lookups\": %d, \"changes\": %d}\n",
        cold, bench::median(times), bench::median(writeLocks), first.lookups, first.changes);
    return 0;
}


}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString writeCodes, writeUsage, limitFile, countFile, passFile, outFile;
    int codes = 10000, rows = 1000000, runs = 3;
    qint64 bytes = 0;
    qsizetype longLine = 0;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (const char* v = bench::option(argv[i], "--write-codes=")) {
            writeCodes = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--write-usage=")) {
            writeUsage = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--codes=")) {
            codes = std::atoi(v);
        } else if (const char* v = bench::option(argv[i], "--rows=")) {
            rows = std::atoi(v);
        } else if (const char* v = bench::option(argv[i], "--bytes=")) {
            bytes = std::atoll(v);
            rows = 0;
        } else if (const char* v = bench::option(argv[i], "--long-line=")) {
            longLine = std::atoll(v) << 20;
        } else if (const char* v = bench::option(argv[i], "--limit=")) {
            limitFile = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--count=")) {
            countFile = QFileInfo(QString::fromLocal8Bit(v)).absoluteFilePath();
        } else if (const char* v = bench::option(argv[i], "--pass=")) {
            passFile = QFileInfo(QString::fromLocal8Bit(v)).absoluteFilePath();
        } else if (const char* v = bench::option(argv[i], "--out=")) {
            outFile = QFileInfo(QString::fromLocal8Bit(v)).absoluteFilePath();
        } else if (const char* v = bench::option(argv[i], "--runs=")) {
            runs = std::atoi(v);
        } else if (const char* v = bench::option(argv[i], "--api=")) {
            gApi = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--token=")) {
            gToken = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--codes-file=")) {
            gCodesFile = QString::fromLocal8Bit(v);
        } else if (const char* v = bench::option(argv[i], "--usage-file=")) {
            gUsageFile = QString::fromLocal8Bit(v);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!writeCodes.isEmpty() || !writeUsage.isEmpty()) {
        const bool ok =
            (writeCodes.isEmpty() || bench::writeFile(writeCodes, codesFile(codes))) &&
            (writeUsage.isEmpty() || bench::writeFile(writeUsage, usageFile(rows, bytes, longLine)));
        return ok ? 0 : 1;
    }
    if (!limitFile.isEmpty()) {
        return bench::limit(limitFile);
    }
    if (!countFile.isEmpty()) {
        return countMode(countFile, runs);
    }
    if (!passFile.isEmpty()) {
        return passMode(passFile, outFile, runs);
    }
    int restc = int(rest.size());
    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

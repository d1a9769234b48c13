// The installation of a release archive (extraction into update_temp, copy over the installation
// folder, clean-up) beside `unzip -o` plus `cp -r` of the same archive, with the peak memory of
// each. The archive is made once per run: 5 000 files, 40 MB, in 50 folders.
//
//   bench_updater [--work=FOLDER] [Google Benchmark flags]

#include "install.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace {

constexpr int kFiles = 5000;
constexpr int kFolders = 50;
constexpr qint64 kTotalBytes = 40LL * 1000 * 1000;

QString work;
QString archive;        // the release archive as downloaded
QString updaterFolder;  // <work>/inst/updater

void run(const QString& command) {
    if (std::system(command.toLocal8Bit().constData()) != 0) {
        throw std::runtime_error("failed: " + command.toStdString());
    }
}

// Sizes vary around the mean; half of each file compresses, half does not, as in a release of
// programs and images.
void makeRelease() {
    const QString top = work + QStringLiteral("/src/zelvar_dashboard_release");
    std::mt19937_64 random(42);
    std::uniform_int_distribution<qint64> size(kTotalBytes / kFiles / 4,
                                               kTotalBytes / kFiles * 7 / 4);
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = top + QStringLiteral("/res/part%1").arg(i % kFolders);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the release");
        }
        QByteArray bytes(size(random), 'z');
        for (qsizetype j = 0; j < bytes.size() / 2; j += 8) {
            const quint64 r = random();
            std::memcpy(bytes.data() + j, &r, size_t(std::min<qsizetype>(8, bytes.size() - j)));
        }
        file.write(bytes);
    }
    QFile version(top + QStringLiteral("/version.txt"));
    version.open(QIODevice::WriteOnly);
    version.write("2.0\n");
    run(QStringLiteral("cd '%1/src' && zip -qr '%2' zelvar_dashboard_release").arg(work, archive));
}

void prepare() {
    archive = work + QStringLiteral("/master.zip");
    updaterFolder = work + QStringLiteral("/inst/updater");
    makeRelease();
    QDir().mkpath(updaterFolder);
    QFile config(work + QStringLiteral("/inst/config.ini"));
    config.open(QIODevice::WriteOnly);
    config.write("[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n");
    // Both sides then overwrite an installed release, as an update does.
    run(QStringLiteral("cd '%1' && unzip -o -q '%2' -d update_temp && "
                       "cp -r update_temp/zelvar_dashboard_release/. .. && rm -rf update_temp")
            .arg(updaterFolder, archive));
}

void placeArchive() {
    const QString target = updaterFolder + QStringLiteral("/master.zip");
    QFile::remove(target);
    if (!QFile::copy(archive, target)) {
        throw std::runtime_error("cannot place the archive");
    }
}

double peakMegabytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// On a busy machine the wall time mostly waits; the CPU time says what each side costs.
void BM_InstallRelease(benchmark::State& state) {
    // The installation's progress lines are not what is measured here; they go nowhere.
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        placeArchive();
        dup2(devNull, STDOUT_FILENO);
        const double before = cpuSeconds(RUSAGE_SELF);
        state.ResumeTiming();
        const bool installed =
            updater::installRelease(updaterFolder, updaterFolder + QStringLiteral("/master.zip"));
        state.PauseTiming();
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        dup2(savedStdout, STDOUT_FILENO);
        if (!installed) {
            state.SkipWithError("installation failed");
        }
        state.ResumeTiming();
    }
    close(devNull);
    close(savedStdout);
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["peak_rss_MB"] = peakMegabytes(RUSAGE_SELF);
}

void BM_UnzipAndCopy(benchmark::State& state) {
    // Each tool's own peak, as /usr/bin/time reports it (kilobytes, one line per run).
    const QString peaks = work + QStringLiteral("/peaks.txt");
    const QString time = QStringLiteral("/usr/bin/time -f %M -a -o '%1' ").arg(peaks);
    const QString command = QStringLiteral(
                                "cd '%1' && %2unzip -o -q master.zip -d update_temp && "
                                "%2cp -r update_temp/zelvar_dashboard_release/. .. && "
                                "rm -rf update_temp master.zip")
                                .arg(updaterFolder, time);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        placeArchive();
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();
        run(command);
        state.PauseTiming();
        cpu += cpuSeconds(RUSAGE_CHILDREN) - before;
        state.ResumeTiming();
    }
    double peak = 0;
    QFile file(peaks);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            peak = std::max(peak, line.trimmed().toDouble() / 1024.0);
        }
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["peak_rss_MB"] = peak;
}

BENCHMARK(BM_UnzipAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InstallRelease)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    work = temporary.path();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--work=", 7) == 0) {
            work = QString::fromLocal8Bit(argv[i] + 7);
            QDir().mkpath(work);
        }
    }
    prepare();
    benchmark::AddCustomContext("archive_MB", std::to_string(QFile(archive).size() / 1000000));
    benchmark::AddCustomContext("baseline_rss_MB", std::to_string(peakMegabytes(RUSAGE_SELF)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

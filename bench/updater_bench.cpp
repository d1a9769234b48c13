// The installation of a release archive (extraction into update_temp, copy over the installation
// folder, clean-up) beside `unzip -o` plus `cp -r` of the same archive and one `sync`, with the
// peak memory of each. The installation makes its files durable; the plain copy is made so by the
// `sync`. The archive is made once per run: 5 000 files, 40 MB, in 50 folders. The two contenders
// take turns, one repetition each, so that a change in the machine's load meets both alike.
// Before each repetition every installed file is marked as an older release's; after it, the
// installed tree must equal the archive's, byte for byte, or the bench fails.
//
//   bench_updater [--work=FOLDER] [--repetitions=N]
// prints one JSON line: each contender's wall and CPU time per repetition and its peak memory.

#include "measure.h"

#include "install.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 5000;
constexpr int kFolders = 50;
constexpr qint64 kTotalBytes = 40LL * 1000 * 1000;
const QByteArray kOldMark = "an older release";

QString work;
QString release;        // the release as the archive holds it
QString archive;        // the release archive as downloaded
QString installation;   // <work>/inst
QString updaterFolder;  // <work>/inst/updater

void run(const QString& command) {
    if (std::system(command.toLocal8Bit().constData()) != 0) {
        throw std::runtime_error("failed: " + command.toStdString());
    }
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

// The files below `root`, relative to it.
QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next().mid(root.size() + 1));
    }
    files.sort();
    return files;
}

// Sizes vary around the mean; half of each file compresses, half does not, as in a release of
// programs and images.
void makeRelease() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<qint64> size(kTotalBytes / kFiles / 4,
                                               kTotalBytes / kFiles * 7 / 4);
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = release + QStringLiteral("/res/part%1").arg(i % kFolders);
        QDir().mkpath(folder);
        QByteArray bytes(size(random), 'z');
        for (qsizetype j = 0; j < bytes.size() / 2; j += 8) {
            const quint64 r = random();
            std::memcpy(bytes.data() + j, &r, size_t(std::min<qsizetype>(8, bytes.size() - j)));
        }
        writeFile(folder + QStringLiteral("/file%1.bin").arg(i), bytes);
    }
    // Closed before it is zipped.
    writeFile(release + QStringLiteral("/version.txt"), "2.0\n");
    run(QStringLiteral("cd '%1/src' && zip -qr '%2' zelvar_dashboard_release").arg(work, archive));
}

void prepare() {
    release = work + QStringLiteral("/src/zelvar_dashboard_release");
    archive = work + QStringLiteral("/master.zip");
    installation = work + QStringLiteral("/inst");
    updaterFolder = installation + QStringLiteral("/updater");
    makeRelease();
    QDir().mkpath(updaterFolder);
    writeFile(installation + QStringLiteral("/config.ini"),
              "[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n");
    // Both sides then overwrite an installed release, as an update does.
    run(QStringLiteral("cd '%1' && unzip -o -q '%2' -d update_temp && "
                       "cp -r update_temp/zelvar_dashboard_release/. .. && rm -rf update_temp")
            .arg(updaterFolder, archive));
}

// The installed files of the release, each marked as an older release's in place; the archive
// beside the updater.
void setUpRepetition() {
    for (const QString& name : filesBelow(release)) {
        QFile file(installation + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadWrite) || file.write(kOldMark) != kOldMark.size()) {
            throw std::runtime_error("cannot mark " + name.toStdString());
        }
    }
    const QString target = updaterFolder + QStringLiteral("/master.zip");
    QFile::remove(target);
    if (!QFile::copy(archive, target)) {
        throw std::runtime_error("cannot place the archive");
    }
}

// The installation folder holds the release and nothing else beside config.ini and the updater
// folder, which holds nothing; throws naming the first difference.
void checkInstalled(const char* who) {
    const auto differs = [who](const QString& what) {
        throw std::runtime_error(std::string(who) + ": " + what.toStdString());
    };
    QStringList installed = filesBelow(installation);
    installed.removeOne(QStringLiteral("config.ini"));
    const QStringList expected = filesBelow(release);
    if (installed != expected) {
        differs(QStringLiteral("%1 files installed instead of %2")
                    .arg(installed.size())
                    .arg(expected.size()));
    }
    for (const QString& name : expected) {
        if (readFile(installation + QLatin1Char('/') + name) !=
            readFile(release + QLatin1Char('/') + name)) {
            differs(name + QStringLiteral(" differs from the archive's"));
        }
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

struct Times {
    std::vector<double> wallMs;
    std::vector<double> cpuS;
};

void installOurs(Times& times) {
    // The installation's progress lines are not what is measured here; they go nowhere.
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const bench::Clock::time_point start = bench::Clock::now();
    const std::optional<QString> failure =
        updater::installRelease(updaterFolder, updaterFolder + QStringLiteral("/master.zip"));
    times.wallMs.push_back(bench::msSince(start));
    times.cpuS.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
    dup2(savedStdout, STDOUT_FILENO);
    close(devNull);
    close(savedStdout);
    if (failure) {
        throw std::runtime_error(failure->toStdString());
    }
}

// Each tool's own peak, as /usr/bin/time reports it (kilobytes, one line per run).
QString peaksFile() {
    return work + QStringLiteral("/peaks.txt");
}

void installTheirs(Times& times) {
    const QString time = QStringLiteral("/usr/bin/time -f %M -a -o '%1' ").arg(peaksFile());
    const QString command = QStringLiteral(
                                "cd '%1' && %2unzip -o -q master.zip -d update_temp && "
                                "%2cp -r update_temp/zelvar_dashboard_release/. .. && sync && "
                                "rm -rf update_temp master.zip")
                                .arg(updaterFolder, time);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const bench::Clock::time_point start = bench::Clock::now();
    run(command);
    times.wallMs.push_back(bench::msSince(start));
    times.cpuS.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
}

double theirPeakMegabytes() {
    double peak = 0;
    QFile file(peaksFile());
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            peak = std::max(peak, line.trimmed().toDouble() / 1024.0);
        }
    }
    return peak;
}

std::string list(const std::vector<double>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    work = temporary.path();
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--work=", 7) == 0) {
            work = QString::fromLocal8Bit(argv[i] + 7);
            QDir().mkpath(work);
        } else if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        }
    }
    try {
        prepare();
        const double baseline = peakMegabytes(RUSAGE_SELF);
        Times ours;
        Times theirs;
        for (int i = 0; i < repetitions; ++i) {
            setUpRepetition();
            installTheirs(theirs);
            checkInstalled("unzip -o + cp -r + sync");
            setUpRepetition();
            installOurs(ours);
            checkInstalled("updater");
        }
        std::printf(
            "{\"archive_MB\": %.1f, \"files\": %d, \"baseline_rss_MB\": %.1f, "
            "\"ours\": {\"wall_ms\": %s, \"cpu_s\": %s, \"peak_rss_MB\": %.1f}, "
            "\"theirs\": {\"wall_ms\": %s, \"cpu_s\": %s, \"peak_rss_MB\": %.1f}}\n",
            double(QFile(archive).size()) / 1e6, kFiles + 1, baseline, list(ours.wallMs).c_str(),
            list(ours.cpuS).c_str(), peakMegabytes(RUSAGE_SELF), list(theirs.wallMs).c_str(),
            list(theirs.cpuS).c_str(), theirPeakMegabytes());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_updater: %s\n", e.what());
        return 1;
    }
    return 0;
}

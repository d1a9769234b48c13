// The installation of a release archive (extraction into update_temp, installation over the
// installation folder, clean-up) beside what a user would type: `unzip -o` into update_temp,
// `cp -r` over the installation, `rm -rf` of update_temp and the archive, then one `sync`, with
// the peak memory of each. The installation makes its files durable; the plain copy is made so
// by the `sync`. Both are timed from the unpacking's start to their end. The archive is made once
// per run (by default 5 000 files, 40 MB, in 50 folders). Three contenders take turns: the plain
// copy, the installation repeated in this process, and the installation in a fresh process of
// its own (what a user waits for: the updater is a process started for this one installation;
// timed from its start to its exit). Each repetition starts with the next of them, so that a
// change in the machine's load, or what one leaves the disk to do, meets all alike. Before each
// turn every installed file is marked as an older release's and synced; after it, the installed
// tree (files, folders, bytes) must equal the archive's, or the bench fails: so the trees that
// the contenders leave are equal too.
//
//   bench_updater [--work=FOLDER] [--repetitions=N] [--files=N] [--megabytes=N] [--folders=N]
// prints one JSON line: each contender's wall and CPU time per repetition and its peak memory.
//   bench_updater --install=UPDATER_FOLDER
// installs UPDATER_FOLDER/master.zip and exits: the fresh process.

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
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int files = 5000;
int folders = 50;
qint64 totalBytes = 40LL * 1000 * 1000;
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

// The files below `root`, or the files and folders (these ending in "/"), relative to it.
QStringList entriesBelow(const QString& root, bool withFolders = false) {
    QStringList entries;
    QDirIterator it(root,
                    QDir::Files | QDir::Hidden | QDir::System |
                        (withFolders ? QDir::Dirs | QDir::NoDotAndDotDot : QDir::Filters()),
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(root.size() + 1);
        entries.append(it.fileInfo().isDir() ? path + QLatin1Char('/') : path);
    }
    entries.sort();
    return entries;
}

// Sizes vary around the mean; half of each file compresses, half does not, as in a release of
// programs and images.
void makeRelease() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<qint64> size(totalBytes / files / 4, totalBytes / files * 7 / 4);
    for (int i = 0; i < files; ++i) {
        const QString folder = release + QStringLiteral("/res/part%1").arg(i % folders);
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
    for (const QString& name : entriesBelow(release)) {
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
    // On the disk, as an installed release and a finished download are when an update begins:
    // no contender pays for writing them, nor for what the one before it left to the disk.
    sync();
}

// The installation folder holds the release's files and folders and nothing else beside
// config.ini and the updater folder, which holds nothing; throws naming the first difference.
void checkInstalled(const char* who) {
    const auto differs = [who](const QString& what) {
        throw std::runtime_error(std::string(who) + ": " + what.toStdString());
    };
    QStringList installed = entriesBelow(installation, true);
    installed.removeOne(QStringLiteral("config.ini"));
    installed.removeOne(QStringLiteral("updater/"));
    const QStringList expected = entriesBelow(release, true);
    if (installed != expected) {
        differs(QStringLiteral("%1 files and folders installed instead of %2")
                    .arg(installed.size())
                    .arg(expected.size()));
    }
    for (const QString& name : entriesBelow(release)) {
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

// Installs the archive beside the updater; its progress lines are not what is measured and go
// nowhere.
std::optional<QString> install(const QString& folder) {
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    const std::optional<QString> failure =
        updater::installRelease(folder, folder + QStringLiteral("/master.zip"));
    dup2(savedStdout, STDOUT_FILENO);
    close(devNull);
    close(savedStdout);
    return failure;
}

void installOurs(Times& times) {
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const bench::Clock::time_point start = bench::Clock::now();
    const std::optional<QString> failure = install(updaterFolder);
    times.wallMs.push_back(bench::msSince(start));
    times.cpuS.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
    if (failure) {
        throw std::runtime_error(failure->toStdString());
    }
}

// Each tool's own peak, as /usr/bin/time reports it (kilobytes, one line per run).
QString peaksFile(const char* who) {
    return work + QStringLiteral("/peaks-%1.txt").arg(QLatin1String(who));
}

QString timed(const char* who) {
    return QStringLiteral("/usr/bin/time -f %M -a -o '%1' ").arg(peaksFile(who));
}

void installFresh(Times& times) {
    const QString command = QStringLiteral("%1'%2' --install='%3'")
                                .arg(timed("fresh"), QCoreApplication::applicationFilePath(),
                                     updaterFolder);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const bench::Clock::time_point start = bench::Clock::now();
    run(command);
    times.wallMs.push_back(bench::msSince(start));
    times.cpuS.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
}

void installTheirs(Times& times) {
    const QString time = timed("plain");
    const QString command = QStringLiteral(
                                "cd '%1' && %2unzip -o -q master.zip -d update_temp && "
                                "%2cp -r update_temp/zelvar_dashboard_release/. .. && "
                                "rm -rf update_temp master.zip && sync")
                                .arg(updaterFolder, time);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const bench::Clock::time_point start = bench::Clock::now();
    run(command);
    times.wallMs.push_back(bench::msSince(start));
    times.cpuS.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
}

double peakMegabytesOf(const char* who) {
    double peak = 0;
    QFile file(peaksFile(who));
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

std::string contender(const Times& times, double peak) {
    return "{\"wall_ms\": " + list(times.wallMs) + ", \"cpu_s\": " + list(times.cpuS) +
           ", \"peak_rss_MB\": " + std::to_string(peak) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    work = temporary.path();
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        if (const char* value = bench::option(argv[i], "--install=")) {
            const std::optional<QString> failure = install(QString::fromLocal8Bit(value));
            if (failure) {
                std::fprintf(stderr, "bench_updater: %s\n", qPrintable(*failure));
            }
            return failure ? 1 : 0;
        }
        if (const char* value = bench::option(argv[i], "--work=")) {
            work = QString::fromLocal8Bit(value);
            QDir().mkpath(work);
        } else if (const char* value = bench::option(argv[i], "--repetitions=")) {
            repetitions = std::max(1, std::atoi(value));
        } else if (const char* value = bench::option(argv[i], "--files=")) {
            files = std::max(1, std::atoi(value));
        } else if (const char* value = bench::option(argv[i], "--megabytes=")) {
            totalBytes = std::max(1LL, std::atoll(value)) * 1000 * 1000;
        } else if (const char* value = bench::option(argv[i], "--folders=")) {
            folders = std::max(1, std::atoi(value));
        }
    }
    try {
        prepare();
        const double baseline = peakMegabytes(RUSAGE_SELF);
        Times ours;
        Times fresh;
        Times theirs;
        const std::function<void()> contenders[] = {
            [&theirs] {
                installTheirs(theirs);
                checkInstalled("unzip -o + cp -r + rm -rf + sync");
            },
            [&ours] {
                installOurs(ours);
                checkInstalled("updater");
            },
            [&fresh] {
                installFresh(fresh);
                checkInstalled("updater in a fresh process");
            }};
        // Each repetition starts with the next contender: none always follows the same one.
        for (int i = 0; i < repetitions; ++i) {
            for (int j = 0; j < 3; ++j) {
                setUpRepetition();
                contenders[(i + j) % 3]();
            }
        }
        std::printf(
            "{\"archive_MB\": %.1f, \"files\": %d, \"baseline_rss_MB\": %.1f, \"ours\": %s, "
            "\"fresh\": %s, \"theirs\": %s}\n",
            double(QFile(archive).size()) / 1e6, files + 1, baseline,
            contender(ours, peakMegabytes(RUSAGE_SELF)).c_str(),
            contender(fresh, peakMegabytesOf("fresh")).c_str(),
            contender(theirs, peakMegabytesOf("plain")).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_updater: %s\n", e.what());
        return 1;
    }
    return 0;
}

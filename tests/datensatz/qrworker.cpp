// Another workstation at the QR-code file, as a separate process so that its locks are its own:
//   datensatz_qrworker hold <file> <milliseconds> <line>   takes the exclusive lock, prints
//       "locked", keeps it that long, appends the line (with "\r\n") and lets go
//   datensatz_qrworker append <file> <line>                appends the line under the lock
//   datensatz_qrworker bursts <file> <holdMs> <gapMs> <count>   takes the exclusive lock `count`
//       times, each for holdMs with gapMs free in between, and prints "locked" the first time
#include "core/filelock.h"
#include "core/sharedfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

int appendLocked(const QString& path, const QByteArray& line, unsigned long holdMs) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
        return 3;
    }
    core::FileLock lock(file, core::FileLock::Mode::Exclusive);
    core::sharedfile::recover(file, lock);
    std::puts("locked");
    std::fflush(stdout);
    QThread::msleep(holdMs);
    if (!file.seek(file.size()) || file.write(line + "\r\n") != line.size() + 2) {
        return 4;
    }
    lock.unlock();
    return 0;
}

// A busy workstation: holds the lock in bursts, so every waiter gets it only in a gap.
int holdInBursts(const QString& path, unsigned long holdMs, unsigned long gapMs, int count) {
    for (int i = 0; i < count; ++i) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
            std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
            return 3;
        }
        core::FileLock lock(file, core::FileLock::Mode::Exclusive);
        if (i == 0) {
            std::puts("locked");
            std::fflush(stdout);
        }
        QThread::msleep(holdMs);
        lock.unlock();
        file.close();
        QThread::msleep(gapMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == QStringLiteral("hold")) {
            return appendLocked(args[2], args[4].toUtf8(), args[3].toULong());
        }
        if (args.size() == 6 && args[1] == QStringLiteral("bursts")) {
            return holdInBursts(args[2], args[3].toULong(), args[4].toULong(), args[5].toInt());
        }
        if (args.size() == 4 && args[1] == QStringLiteral("append")) {
            return appendLocked(args[2], args[3].toUtf8(), 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 5;
    }
    std::fprintf(stderr, "usage: datensatz_qrworker hold|append|bursts ...\n");
    return 2;
}

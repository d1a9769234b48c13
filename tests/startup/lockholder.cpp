// Plays another workstation: holds the exclusive lock on a file for a while, appends a line just
// before letting go, and exits. Arguments: <path> <milliseconds> <line>.
#include "core/filelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return 3;
    try {
        core::FileLock lock(file, core::FileLock::Mode::Exclusive);
        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        QThread::msleep(args.at(2).toULong());
        if (!file.seek(file.size()) || file.write(args.at(3).toUtf8() + "\r\n") < 0)
            return 4;
        lock.unlock();
    } catch (const core::FileLockError&) {
        return 5;
    }
    return 0;
}

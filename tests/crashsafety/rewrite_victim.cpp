// A workstation that dies in the middle of rewriting a shared file: it raises SIGKILL on itself
// when the rewrite reaches the named step ("none": it lives), the way a killed process or a lost
// machine stops, with no chance to clean up.
//   rewrite_victim <step> raw <file> <content file>     core::sharedfile::rewrite with that content
//   rewrite_victim <step> recover <file> [named]        finish a pending journal (a later writer);
//                                                       "named": where the file system makes no
//                                                       unnamed files
//   rewrite_victim <step> register <file> <field>...    the register's edit of one resident
//   rewrite_victim <step> collector <file> <uuid> <name>  the record screen's collector edit
//   rewrite_victim <step> pass <file> <updatedAt|null>  a synchronisation pass; every code
//                                                       "verwendet"
//   rewrite_victim <step> migrate <file>                the start-up collector-column migration
#include "fixture.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/sharedfile.h"
#include "register/residentfile.h"
#include "shell/migration.h"

#include "killswitch.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace {

using core::sharedfile::Step;

void dieAt(const QString& name) {
    core::sharedfile::setStepHook([name](Step step) {
        if (core::sharedfile::stepName(step) == name) {
            std::raise(SIGKILL);
        }
    });
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    return file.readAll();
}

void underLock(const QString& path, const std::function<void(QFile&, core::FileLock&)>& f) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    core::FileLock lock(file);
    f(file, lock);
    lock.unlock();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: rewrite_victim <step> <operation> <file> [args]\n");
        return 2;
    }
    core::setupErrorLog();
    if (args[0] != QLatin1String("none")) {
        dieAt(args[0]);
    }
    const QString& operation = args[1];
    const QString& path = args[2];
    try {
        if (operation == QLatin1String("raw") && args.size() == 4) {
            const QByteArray content = readWhole(args[3]);
            underLock(path, [&](QFile& file, core::FileLock& lock) {
                core::sharedfile::rewrite(file, lock, content);
            });
        } else if (operation == QLatin1String("recover") &&
                   (args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("named")))) {
            crashsafety::refuseUnnamedFiles(args.size() == 4);
            underLock(path, [](QFile& file, core::FileLock& lock) {
                core::sharedfile::recover(file, lock);
            });
        } else if (operation == QLatin1String("register")) {
            bool replaced = false;
            residents::rewriteRow(path, args.mid(3), &replaced);
            if (!replaced) {
                throw std::runtime_error("no such resident");
            }
        } else if (operation == QLatin1String("collector") && args.size() == 5) {
            core::qrcodes::setCollector(path, args[3], args[4]);
        } else if (operation == QLatin1String("pass") && args.size() == 4) {
            crashsafety::passAllUsed(path, args[3]);
        } else if (operation == QLatin1String("migrate")) {
            // Logs its failures instead of throwing; the test compares the file.
            shell::migrateQrCodesFile(path);
        } else {
            std::fprintf(stderr, "unknown operation %s\n", qPrintable(operation));
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

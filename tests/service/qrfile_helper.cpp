// Another workstation, for the concurrency tests: changes the QR-code file the way the record
// screen does, or runs a synchronisation pass of its own.
//   qrfile_helper append <file> <line>             append one line, as a new code is added
//   qrfile_helper abholer <file> <uuid> <name>     the collector edit: LF everywhere
//   qrfile_helper pass <working folder>            one pass with that folder's config and token
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "service/service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
}

int append(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        return fail(file.errorString());
    }
    core::FileLock lock(file);
    if (!file.seek(file.size()) || file.write(line) != line.size()) {
        return fail(file.errorString());
    }
    lock.unlock();
    return 0;
}

int pass(const QString& folder) {
    if (!QDir::setCurrent(folder)) {
        return fail(QStringLiteral("no folder ") + folder);
    }
    core::setupErrorLog();
    const auto config = service::read_config();
    const auto token = service::read_token();
    if (!config || !token) {
        return fail(QStringLiteral("no config or token"));
    }
    service::PassContext context;
    context.api_url = config->api_url;
    context.proxies = config->proxies;
    context.path_qrcodes = config->path_qrcodes;
    context.token = *token;
    const service::PassStats stats = service::run_pass(context);
    std::printf("%d lookups, %d changes\n", stats.lookups, stats.changes);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 4 && args[1] == QStringLiteral("append")) {
            return append(args[2], args[3].toUtf8());
        }
        if (args.size() == 5 && args[1] == QStringLiteral("abholer")) {
            core::qrcodes::setCollector(args[2], args[3], args[4]);
            return 0;
        }
        if (args.size() == 3 && args[1] == QStringLiteral("pass")) {
            return pass(args[2]);
        }
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return fail(QStringLiteral("usage: qrfile_helper append|abholer|pass ..."));
}

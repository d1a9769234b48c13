// Helper process of the file-lock test.
//   lockworker append <file> <id> <count>   appends <count> rows, one lock per row
//   lockworker rewrite <file> <stopfile>    reads and rewrites the whole file under one lock,
//                                           again and again until <stopfile> exists
// Exit code 0 on success; a message on stderr otherwise.
#include "core/csv.h"
#include "core/filelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

int failWith(const QString& message) {
    std::fprintf(stderr, "lockworker: %s\n", qPrintable(message));
    return 1;
}

void openOrThrow(QFile& file) {
    if (!file.open(QIODevice::ReadWrite)) {
        throw std::runtime_error(file.errorString().toStdString());
    }
}

void append(const QString& path, const QString& id, int count) {
    for (int i = 0; i < count; ++i) {
        QFile file(path);
        openOrThrow(file);
        core::FileLock lock(file);
        file.seek(file.size());
        // Quotes, a delimiter and a line break inside the field make a torn row visible.
        const core::csv::Row row{id, QString::number(i),
                                 QStringLiteral("p;\"%1\"\n%2").arg(id).arg(i)};
        const QByteArray bytes = core::csv::formatRow(row, "\n");
        if (file.write(bytes) != bytes.size()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        lock.unlock();
        file.close();
    }
}

int rewrite(const QString& path, const QString& stopFile) {
    int passes = 0;
    while (!QFile::exists(stopFile) || passes < 20) {
        QFile file(path);
        openOrThrow(file);
        core::FileLock lock(file);
        const auto rows = core::csv::parse(file.readAll());
        // Widen the window between read and write so that a missing lock loses rows.
        QThread::usleep(500);
        const QByteArray bytes = core::csv::format(rows, "\r\n");
        file.seek(0);
        if (!file.resize(0) || file.write(bytes) != bytes.size()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        lock.unlock();
        file.close();
        ++passes;
    }
    std::printf("%d\n", passes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == "append") {
            append(args[2], args[3], args[4].toInt());
            return 0;
        }
        if (args.size() == 4 && args[1] == "rewrite") {
            return rewrite(args[2], args[3]);
        }
        return failWith(QStringLiteral("bad arguments"));
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
}

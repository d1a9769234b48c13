#include "core/errorlog.h"

#include "core/logtext.h"
#include "core/regularfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <mutex>

namespace core {
namespace {

std::mutex logMutex;
// Kept open for appending from the set-up on, like a logging handler; null before it.
std::unique_ptr<QFile> logFile;
// Set up, but with the records going to standard error: the log file's name was refused.
bool toStandardError = false;

std::mutex consoleMutex;

}  // namespace

void setupErrorLog(const QString& path) {
    std::lock_guard lock(logMutex);
    if (logFile || toStandardError) {
        return;
    }
    // Absolute, so that a later change of the working folder does not move the log.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Never through a link, into a pipe or into a file with further names: in a working folder
    // that another user may write, his link at the log's name would have this user append text
    // that the web API and the shared files partly control to any file of his (a shell's
    // start-up file, say).
    auto file = std::make_unique<RegularFile>(absolute, RegularFile::Links::Refuse);
    // Append creates a missing file empty and never truncates an existing one.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Whatever keeps the log from being written (a folder that only the administrator may
        // write, another user's file or pipe at the name), the program goes on: its records go
        // to standard error, after one line there that says why.
        const QString why =
            file->failure() == RegularFile::Failure::Refused
                ? file->errorString()
                : QStringLiteral("Die Protokolldatei kann nicht geöffnet werden (%1).")
                      .arg(file->errorString());
        const QByteArray note =
            QStringLiteral(
                "%1: %2 Die Fehlermeldungen erscheinen darum hier und nicht in der "
                "Protokolldatei.\n")
                .arg(absolute, why)
                .toLocal8Bit();
        std::fwrite(note.constData(), 1, static_cast<size_t>(note.size()), stderr);
        std::fflush(stderr);
        toStandardError = true;
        return;
    }
    logFile = std::move(file);
}

void resetErrorLogForTests() {
    std::lock_guard lock(logMutex);
    logFile.reset();
    toStandardError = false;
}

void logError(const QString& message) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One record a line: a message carrying outside text (an answer body, a value from a file)
    // can never start a record of its own.
    const QString record = stamp + QLatin1String(" - ERROR - ") + logtext::printable(message) +
#ifdef Q_OS_WIN
                           QLatin1String("\r\n");
#else
                           u'\n';
#endif
    const QByteArray bytes = record.toLocal8Bit();
    std::lock_guard lock(logMutex);
    if (toStandardError) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (!logFile) {
        return;
    }
    logFile->write(bytes);
    logFile->flush();
}

void console(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(consoleMutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {

constexpr qsizetype kConsolePart = qsizetype(64) << 10;

void writeOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

}  // namespace

ConsoleLine::ConsoleLine() : lock_(consoleMutex) {
    pending_.reserve(kConsolePart + 4096);
}

ConsoleLine::~ConsoleLine() {
    pending_.append('\n');
    writeOut(pending_);
    std::fflush(stdout);
}

void ConsoleLine::append(QByteArrayView utf8) {
    pending_.append(utf8);
    spill();
}

void ConsoleLine::spill() {
    if (pending_.size() >= kConsolePart) {
        writeOut(pending_);
        pending_.resize(0);  // keeps the capacity
    }
}

}  // namespace core

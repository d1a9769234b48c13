#include "core/errorlog.h"

#include "core/logtext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace core {
namespace {

std::mutex logMutex;
// Kept open for appending from the set-up on, like a logging handler; null before it.
std::unique_ptr<QFile> logFile;

std::mutex consoleMutex;

}  // namespace

void setupErrorLog(const QString& path) {
    std::lock_guard lock(logMutex);
    if (logFile) {
        return;
    }
    // Absolute, so that a later change of the working folder does not move the log.
    auto file = std::make_unique<QFile>(QFileInfo(path).absoluteFilePath());
    // Append creates a missing file empty and never truncates an existing one.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw std::runtime_error(QStringLiteral("Cannot open the error log %1: %2")
                                     .arg(path, file->errorString())
                                     .toStdString());
    }
    logFile = std::move(file);
}

void resetErrorLogForTests() {
    std::lock_guard lock(logMutex);
    logFile.reset();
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

/*
 * Points descriptor 1 at a fresh temporary file for the object's lifetime and restores the
 * duplicate saved beforehand at the end; lines() reads that file back while the capture goes on.
 */
#include "support/stdoutcapture.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace testsupport {

StdoutCapture::StdoutCapture()
    : path_(QDir::temp().filePath(QStringLiteral("zelvar-stdout-%1.txt")
                                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))) {
    // Output still buffered in stdio goes to the old target, not into the file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    QFile::remove(path_);
}

QStringList StdoutCapture::lines() const {
    // Buffered output must reach the file before it is read.
    std::fflush(stdout);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace testsupport

/*
 * Makes a QTemporaryDir the process's working folder for the object's lifetime and returns to the
 * previous folder afterwards; write stops the run with qFatal when a file cannot be fully written,
 * while read gives an empty array for a file it cannot open.
 */
#include "support/workdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace testsupport {

WorkDir::WorkDir() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path())) {
        qFatal("cannot enter a temporary working folder");
    }
}

WorkDir::~WorkDir() {
    // The destructor body runs before dir_ is destroyed, so the folder is left before
    // QTemporaryDir removes it.
    QDir::setCurrent(previous_);
}

void WorkDir::write(const QString& name, const QByteArray& content) const {
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(name));
    }
}

QByteArray WorkDir::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WorkDir::exists(const QString& name) const {
    return QFile::exists(file(name));
}

qulonglong fileIdentity(const QString& path) {
    struct stat st {};
    // 0 stands for a path that stat cannot read.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QString helperExecutable(const QString& name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

}  // namespace testsupport

#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A fresh temporary folder that is the process's working folder while the object lives.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;  // empty when missing
    bool exists(const QString& name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

// What tells one file from another at the same path (the inode on POSIX): a file replaced by
// another one under its name changes it, a file rewritten in place keeps it.
qulonglong fileIdentity(const QString& path);

// The path of a helper executable built next to the test executables.
QString helperExecutable(const QString& name);

}  // namespace testsupport

#pragma once

#include <QString>

namespace testsupport {

// While it lives, names can be made in `folder` but not removed or renamed: the append-only
// attribute of Linux file systems, which behaves as a share on which this user may create files
// but not delete them. available() is false where the file system or the user's rights do not
// allow the attribute.
class UndeletableFolder {
public:
    explicit UndeletableFolder(const QString& folder);
    ~UndeletableFolder();
    UndeletableFolder(const UndeletableFolder&) = delete;
    UndeletableFolder& operator=(const UndeletableFolder&) = delete;

    bool available() const { return set_; }
    // Lets names be removed again.
    void release();

private:
    QString folder_;
    bool set_ = false;
};

}  // namespace testsupport

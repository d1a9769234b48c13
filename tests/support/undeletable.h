#pragma once

#include <QString>

namespace testsupport {

// While it lives, `path` has the append-only attribute of Linux file systems. A folder then lets
// names be made in it but not removed or renamed, as a share on which this user may create files
// but not delete them; a file can be appended to but neither removed nor renamed. available() is
// false where the file system or the user's rights do not allow the attribute.
class Undeletable {
public:
    explicit Undeletable(const QString& path);
    ~Undeletable();
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool available() const { return set_; }
    // Lets names be removed again.
    void release();

private:
    QString path_;
    bool set_ = false;
};

}  // namespace testsupport

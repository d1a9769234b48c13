#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Redirects the process's standard output into a temporary file while the object lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far, as lines.
    QStringList lines() const;

private:
    int saved_ = -1;
    QString path_;
};

}  // namespace testsupport

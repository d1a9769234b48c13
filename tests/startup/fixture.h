#pragma once

#include "core/errorlog.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <unistd.h>
#include <cstdio>
#include <iostream>

namespace testsupport {

// A temporary working folder whose log.txt receives the error log while the object lives.
class LoggedWorkDir : public WorkDir {
public:
    LoggedWorkDir() {
        core::resetErrorLogForTests();
        core::setupErrorLog();
    }
    ~LoggedWorkDir() { core::resetErrorLogForTests(); }

    // The messages of the error log's records, in order; a line not in the record format shows
    // up marked, so that it fails a comparison.
    QStringList loggedMessages() const {
        static const QRegularExpression record(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - ERROR - (.*)$"));
        QStringList messages;
        const QStringList lines = QString::fromLocal8Bit(read(core::kLogFile)).split(u'\n');
        for (QString line : lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            const auto match = record.match(line);
            messages << (match.hasMatch() ? match.captured(1)
                                          : QStringLiteral("<malformed> ") + line);
        }
        return messages;
    }
};

// The lines that `f` prints; QtTest's own output stays visible.
template <typename F>
QStringList printedBy(F&& f) {
    StdoutCapture out;
    f();
    return out.lines();
}

// Compares a logged message with an expectation: an expectation ending in ": " is the prefix of
// a message that goes on with the error's own text.
inline bool messageMatches(const QString& message, const QString& expected) {
    if (expected.endsWith(QLatin1String(": "))) {
        return message.startsWith(expected) && message.size() > expected.size();
    }
    return message == expected;
}

}  // namespace testsupport

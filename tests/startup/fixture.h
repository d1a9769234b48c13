#pragma once

#include "core/errorlog.h"
#include "support/loggedmessages.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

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

    QStringList loggedMessages() const { return testsupport::loggedMessages(*this); }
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

// Fails the running test unless the error log holds nothing (`expected` empty) or exactly one
// message that matches `expected`. A failure returns from here only: call it last.
inline void verifyLogged(const LoggedWorkDir& dir, const QString& expected) {
    const QStringList messages = dir.loggedMessages();
    if (expected.isEmpty()) {
        QCOMPARE(messages, QStringList());
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messageMatches(messages.front(), expected), qPrintable(messages.front()));
    }
}

}  // namespace testsupport

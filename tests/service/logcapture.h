#pragma once

#include "core/errorlog.h"
#include "support/loggedmessages.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

// A temporary working folder with its own error log, and the information lines of the
// "zelvar.*" categories that would otherwise fall below the log's level.
class LoggedWorkDir {
public:
    LoggedWorkDir() : dir_(std::make_unique<testsupport::WorkDir>()) {
        core::resetErrorLogForTests();
        core::setupErrorLog();
        {
            QMutexLocker lock(&mutex());
            lines().clear();
        }
        QLoggingCategory::setFilterRules(QStringLiteral("zelvar.*=true"));
        previous_ = qInstallMessageHandler(&LoggedWorkDir::capture);
    }
    ~LoggedWorkDir() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        core::resetErrorLogForTests();
    }

    testsupport::WorkDir& dir() { return *dir_; }

    // The messages of the error log's records ("… - ERROR - message").
    QStringList errors() const { return testsupport::loggedMessages(*dir_); }
    // No error when `prefix` is empty, else exactly one that begins with it.
    void verifyError(const QString& prefix) const {
        const QStringList logged = errors();
        if (prefix.isEmpty()) {
            QCOMPARE(logged, QStringList());
        } else {
            QCOMPARE(logged.size(), 1);
            QVERIFY2(logged.first().startsWith(prefix), qPrintable(logged.first()));
        }
    }
    // "<level>: message" for every message below the error level, e.g. "info: …".
    static QStringList messages() {
        QMutexLocker lock(&mutex());
        return lines();
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category == nullptr || !QByteArray(context.category).startsWith("zelvar")) {
            return;
        }
        static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
        QMutexLocker lock(&mutex());
        lines() << QString::fromLatin1(names[type]) + QStringLiteral(": ") + text;
    }

    std::unique_ptr<testsupport::WorkDir> dir_;
    QtMessageHandler previous_ = nullptr;
};

#pragma once

#include "support/workdir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace crashsafety {

// How a victim built with killswitch.cpp ended.
struct VictimRun {
    bool died = false;
    QString lastWords;  // what it wrote on standard error: the call it did not make, or a failure
};

// Runs the victim `program` in `folder` with `call` ("none", or the call to die before) and
// `args`, to its end or its death. Its standard output is dropped.
inline VictimRun runVictim(const QString& program, const QString& folder, const QString& call,
                           const QStringList& args) {
    QProcess victim;
    victim.setWorkingDirectory(folder);
    victim.setStandardOutputFile(QProcess::nullDevice());
    victim.start(testsupport::helperExecutable(program), QStringList{call} + args);
    VictimRun run;
    if (!victim.waitForFinished(60000)) {
        victim.kill();
        victim.waitForFinished();
        run.lastWords = QStringLiteral("the victim hangs");
        return run;
    }
    run.died = victim.exitStatus() == QProcess::CrashExit;
    run.lastWords = QString::fromLocal8Bit(victim.readAllStandardError()).trimmed();
    if (!run.died && victim.exitCode() != 0) {
        run.lastWords.prepend(QStringLiteral("exit %1: ").arg(victim.exitCode()));
    }
    return run;
}

}  // namespace crashsafety

#pragma once

#include "core/filelock.h"
#include "core/sharedfile.h"

#include <QByteArray>
#include <QFile>
#include <QScopeGuard>
#include <QString>
#include <QTest>

namespace testsupport {

// Leaves `content` as the complete journal of a rewrite of the shared file at `path` that died
// before it touched the file: every reader takes it for the file's content, and the next writer
// finishes it.
inline void leaveJournal(const QString& path, const QByteArray& content) {
    struct Died {};
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    core::FileLock lock(file);
    core::sharedfile::setStepHook([](core::sharedfile::Step step) {
        if (step == core::sharedfile::Step::AfterJournal) {
            throw Died{};
        }
    });
    const auto dropHook = qScopeGuard([] { core::sharedfile::setStepHook({}); });
    QVERIFY_THROWS_EXCEPTION(Died, core::sharedfile::rewrite(file, lock, content));
}

}  // namespace testsupport

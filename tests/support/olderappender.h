#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTest>

namespace testsupport {

// A workstation with an older program, which knows nothing of journals: it appends `line` to the
// file at `path` under the same lock that ours take (flock on Linux), as a process of its own.
inline void appendWithoutJournal(const QString& path, const QByteArray& line) {
    QProcess older;
    older.start(QStringLiteral("flock"),
                {QStringLiteral("-x"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cat >> \"$0\""), path});
    QVERIFY(older.waitForStarted());
    older.write(line);
    older.closeWriteChannel();
    QVERIFY(older.waitForFinished());
    QCOMPARE(older.exitCode(), 0);
}

}  // namespace testsupport

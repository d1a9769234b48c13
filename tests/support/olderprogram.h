#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport {

// A workstation with an older program, which knows nothing of journals: a process of its own that
// works on the file at `path` under the same lock that ours take (flock on Linux), running the
// shell `script` with the file's path as $0 and `input` on its standard input.
inline void runOlderProgram(const QString& path, const QString& script,
                            const QStringList& args = {}, const QByteArray& input = {}) {
    QProcess older;
    older.start(QStringLiteral("flock"),
                QStringList{QStringLiteral("-x"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                            script, path} +
                    args);
    QVERIFY(older.waitForStarted());
    older.write(input);
    older.closeWriteChannel();
    QVERIFY(older.waitForFinished());
    QCOMPARE(older.exitCode(), 0);
}

// The older program appends `line` to the file.
inline void appendWithoutJournal(const QString& path, const QByteArray& line) {
    runOlderProgram(path, QStringLiteral("cat >> \"$0\""), {}, line);
}

// Where the lines that the older program's sed script addresses are counted from: the start of
// the file, or its end (1 is the last line, whatever it holds).
enum class Lines { FromTheStart, FromTheEnd };

// The older program reads the file, changes its rows with the sed script `rows` (a row edited
// or deleted by its UUID, say) and writes them back in place: the same file, emptied and written
// anew.
inline void rewriteWithoutJournal(const QString& path, const QString& rows,
                                  Lines from = Lines::FromTheStart) {
    const QString sed = from == Lines::FromTheStart
                            ? QStringLiteral("sed -e \"$1\" \"$0\"")
                            : QStringLiteral("tac \"$0\" | sed -e \"$1\" | tac");
    runOlderProgram(path,
                    QStringLiteral("rows=$(mktemp) && %1 > \"$rows\" && cat \"$rows\" > \"$0\"; "
                                   "done=$?; rm -f \"$rows\"; exit $done")
                        .arg(sed),
                    {rows});
}

}  // namespace testsupport

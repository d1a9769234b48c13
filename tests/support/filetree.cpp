/*
 * Converts between a folder on disk and a Tree, so a test can plant a starting state, run the code
 * under test and compare snapshot(root) with an expected Tree.
 */
#include "support/filetree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace testsupport {

void plant(const QString& root, const Tree& tree) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        // A key ending in "/" only makes that folder; for example, "a/b/" creates root/a/b and
        // writes no file.
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(it.value());
    }
}

Tree snapshot(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Strips root and its separator: root "/tmp/x" and path "/tmp/x/a/f" give "a/f", which
        // needs a root without a trailing slash.
        const QString relative = path.mid(root.size() + 1);
        if (it.fileInfo().isDir()) {
            tree.insert(relative + QLatin1Char('/'), {});
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unread>");
        }
    }
    return tree;
}

}  // namespace testsupport

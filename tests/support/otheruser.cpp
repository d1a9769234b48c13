/*
 * Lets tests act as another local user. Running as root, judged by the effective user ID, is the
 * precondition; runuser runs ln -s under the other account, and chown hands a file to the user's
 * uid and primary group from the password database.
 */
#include "support/otheruser.h"

#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace testsupport {

bool canActAsOtherUsers() {
    return ::geteuid() == 0;
}

QString symlinkAs(const QString& user, const QString& target, const QString& link) {
    QProcess ln;
    // Merged channels make the failure message include ln's error output.
    ln.setProcessChannelMode(QProcess::MergedChannels);
    ln.start(QStringLiteral("runuser"), {QStringLiteral("-u"), user, QStringLiteral("--"),
                                         QStringLiteral("ln"), QStringLiteral("-s"), target, link});
    // Gives up after 30 seconds and reports QProcess's error, which also covers runuser failing to
    // start.
    if (!ln.waitForFinished(30000)) {
        return QStringLiteral("runuser did not end: %1").arg(ln.errorString());
    }
    if (ln.exitStatus() != QProcess::NormalExit || ln.exitCode() != 0) {
        return QStringLiteral("runuser -u %1 -- ln -s failed: %2")
            .arg(user, QString::fromLocal8Bit(ln.readAll()));
    }
    return {};
}

bool giveTo(const QString& user, const QString& path) {
    // An unknown user makes getpwnam return null, which gives false without calling chown.
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    return entry != nullptr &&
           ::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) == 0;
}

}  // namespace testsupport

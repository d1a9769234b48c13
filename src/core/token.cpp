#include "core/token.h"

#include "core/regularfile.h"
#include "core/replacementfile.h"

#include <QFileInfo>

namespace core::token {

namespace {

QString located(const QString& reason) {
    return QStringLiteral("%1: %2").arg(TOKEN_FILE, reason);
}

}  // namespace

QString read() {
    // Whoever may write the working folder could put a link to a private file of this user at
    // the name, which would then travel to the web API as the token, or a pipe, at which a plain
    // open would wait for good. A refused link counts as no token: the next sign-in replaces it.
    RegularFile file(TOKEN_FILE);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.failure() == RegularFile::Failure::Missing
                                   ? QStringLiteral("Datei nicht gefunden")
                                   : file.errorString();
        if (file.failure() == RegularFile::Failure::Missing ||
            (file.failure() == RegularFile::Failure::Refused &&
             QFileInfo(TOKEN_FILE).isSymLink())) {
            throw TokenMissing(located(reason).toStdString());
        }
        throw TokenError(located(reason).toStdString());
    }
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw TokenError(located(file.errorString()).toStdString());
    }
    return QString::fromLocal8Bit(raw).trimmed();
}

void write(const QString& token) {
    // A stored secret: readable by its owner only, whatever mode an older file had.
    replaceFile(TOKEN_FILE, token.toLocal8Bit(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace core::token

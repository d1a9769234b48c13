#include "core/token.h"

#include "core/replacementfile.h"

#include <QFile>
#include <QFileInfo>

namespace core::token {

QString read() {
    if (!QFileInfo::exists(TOKEN_FILE)) {
        throw TokenMissing(
            QStringLiteral("%1: Datei nicht gefunden").arg(TOKEN_FILE).toStdString());
    }
    QFile file(TOKEN_FILE);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TokenError(file.errorString().toStdString());
    }
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw TokenError(file.errorString().toStdString());
    }
    return QString::fromLocal8Bit(raw).trimmed();
}

void write(const QString& token) {
    // A stored secret: readable by its owner only, whatever mode an older file had.
    replaceFile(TOKEN_FILE, token.toLocal8Bit(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace core::token

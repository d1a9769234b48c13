#include "core/qrcodefile.h"

#include "core/sharedfile.h"

#include <QFile>

namespace core::qrcodes {

namespace {

std::runtime_error fileError(const QFile& file) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

}  // namespace

const QStringList& header() {
    static const QStringList names{QStringLiteral("UUID"),      QStringLiteral("OwnerUUID"),
                                   QStringLiteral("CreatedAt"), QStringLiteral("UseDate"),
                                   QStringLiteral("Status"),    QStringLiteral("Abholer")};
    return names;
}

QByteArray readLocked(const QString& path, FileLock::Mode mode) {
    QFile file(path);
    // The holder of the exclusive lock finishes a rewrite that a dead writer left behind, which
    // needs a writable handle; a shared reader takes the journal's content instead.
    const auto access =
        mode == FileLock::Mode::Exclusive ? QIODevice::ReadWrite : QIODevice::ReadOnly;
    if (!file.open(access | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, mode);
    QByteArray bytes = sharedfile::read(file, lock);
    lock.unlock();
    return bytes;
}

void append(const QString& path, const csv::Row& row) {
    const QByteArray line = csv::formatRow(row, kAppendLineEnd);
    QFile file(path);
    // Not in append mode: finishing a dead writer's rewrite writes from the start.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, FileLock::Mode::Exclusive);
    sharedfile::append(file, lock, line, kAppendLineEnd);
    lock.unlock();
}

std::vector<csv::Row> parse(QByteArrayView utf8) {
    return csv::parse(utf8);
}

std::vector<csv::Row> rowsOfOwner(const std::vector<csv::Row>& rows,
                                  const std::optional<QString>& owner) {
    if (rows.empty()) {
        throw FormatError("Die QR-Code-Datei ist leer: Es gibt keine Kopfzeile.");
    }
    std::vector<csv::Row> kept;
    for (size_t i = 1; i < rows.size(); ++i) {
        const csv::Row& row = rows[i];
        if (row.size() <= Owner) {
            throw FormatError(QStringLiteral("Zeile %1 der QR-Code-Datei hat keinen Besitzer.")
                                  .arg(i + 1)
                                  .toStdString());
        }
        if (owner && row.at(Owner) == *owner) {
            kept.push_back(row);
        }
    }
    return kept;
}

}  // namespace core::qrcodes

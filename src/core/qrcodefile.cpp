#include "core/qrcodefile.h"

#include "core/sharedfile.h"

#include <QFile>

#include <utility>

namespace core::qrcodes {

namespace {

std::runtime_error fileError(const QFile& file) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

const QString kUuidName = QStringLiteral("UUID");
const QString kUseDateName = QStringLiteral("UseDate");
const QString kStatusName = QStringLiteral("Status");

}  // namespace

const QStringList& header() {
    static const QStringList names{QStringLiteral("UUID"),      QStringLiteral("OwnerUUID"),
                                   QStringLiteral("CreatedAt"), QStringLiteral("UseDate"),
                                   QStringLiteral("Status"),    QStringLiteral("Abholer")};
    return names;
}

QByteArray readLocked(const QString& path, FileLock::Mode mode, std::chrono::nanoseconds* held) {
    QFile file(path);
    // The holder of the exclusive lock finishes a rewrite that a dead writer left behind, which
    // needs a writable handle; a shared reader takes the journal's content instead.
    const auto access =
        mode == FileLock::Mode::Exclusive ? QIODevice::ReadWrite : QIODevice::ReadOnly;
    if (!file.open(access | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, mode);
    const auto locked = std::chrono::steady_clock::now();
    QByteArray bytes = sharedfile::read(file, lock);
    lock.unlock();
    if (held != nullptr) {
        *held = std::chrono::steady_clock::now() - locked;
    }
    return bytes;
}

QByteArray readUnlocked(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(file);
    }
    return sharedfile::readUnlocked(file);
}

std::chrono::nanoseconds rewriteLocked(const QString& path, const Change& change) {
    QFile file(path);
    // Never create or truncate: the file stays as it is until the lock is ours.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, FileLock::Mode::Exclusive);
    const auto locked = std::chrono::steady_clock::now();
    if (const std::optional<QByteArray> content = change(sharedfile::read(file, lock))) {
        sharedfile::rewrite(file, lock, *content);
    }
    lock.unlock();
    return std::chrono::steady_clock::now() - locked;
}

void append(const QString& path, const csv::Row& row) {
    const QByteArray line = csv::formatRow(row, kAppendLineEnd);
    QFile file(path);
    // Not in append mode: finishing a dead writer's rewrite writes from the start.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, FileLock::Mode::Exclusive);
    // A line written after a quoted field that never closes would become part of that field:
    // the code would be registered with the web API and lost here.
    csv::checkQuotesClosed(sharedfile::read(file, lock));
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

Table parseTable(QByteArrayView utf8) {
    std::vector<csv::Row> all = csv::parse(utf8);
    Table table;
    if (all.empty()) {
        return table;
    }
    table.has_header = true;
    table.header = std::move(all.front());
    table.rows.reserve(all.size() - 1);
    for (auto it = all.begin() + 1; it != all.end(); ++it) {
        if (!it->isEmpty()) {
            table.rows.push_back(std::move(*it));
        }
    }
    return table;
}

std::optional<QString> field(const csv::Row& header, const csv::Row& row, const QString& name) {
    const qsizetype i = header.lastIndexOf(name);
    if (i < 0 || i >= row.size()) {
        return std::nullopt;
    }
    return row.at(i);
}

std::chrono::nanoseconds rewriteStatus(const QString& path, const StatusChanges& changes) {
    return rewriteLocked(path, [&changes](const QByteArray& bytes) {
        Table table = parseTable(bytes);
        if (!table.has_header) {
            throw std::runtime_error("die Datei hat keine Kopfzeile");
        }
        const qsizetype uuidAt = table.header.lastIndexOf(kUuidName);
        const qsizetype useDateAt = table.header.lastIndexOf(kUseDateName);
        const qsizetype statusAt = table.header.lastIndexOf(kStatusName);
        const qsizetype width = table.header.size();

        QByteArray out = csv::formatRow(table.header, kStatusRewriteLineEnd);
        out.reserve(bytes.size() + bytes.size() / 8 + 64);
        for (csv::Row& row : table.rows) {
            if (row.size() > width) {
                throw std::runtime_error(
                    QStringLiteral("Zeile mit %1 Feldern unter einer Kopfzeile mit %2 Namen")
                        .arg(row.size())
                        .arg(width)
                        .toStdString());
            }
            while (row.size() < width) {
                row.append(QString());
            }
            if (uuidAt >= 0 && !changes.isEmpty()) {
                const auto change = changes.constFind(row.at(uuidAt));
                if (change != changes.cend()) {
                    if (change->use_date && useDateAt >= 0) {
                        row[useDateAt] = *change->use_date;
                    }
                    if (statusAt >= 0) {
                        row[statusAt] = change->status;
                    }
                }
            }
            out += csv::formatRow(row, kStatusRewriteLineEnd);
        }
        return std::optional<QByteArray>(std::move(out));
    });
}

QString collectorOf(const QString& path, const std::optional<QString>& uuid) {
    const std::vector<csv::Row> rows = csv::parse(readLocked(path, FileLock::Mode::Shared));
    for (const csv::Row& row : rows) {
        if (uuid && !row.isEmpty() && row.front() == *uuid) {
            return row.size() > Collector ? row.at(Collector) : QString();
        }
    }
    return {};
}

void setCollector(const QString& path, const std::optional<QString>& uuid, const QString& name) {
    rewriteLocked(path, [&](const QByteArray& bytes) {
        std::vector<csv::Row> rows = csv::parse(bytes);
        for (csv::Row& row : rows) {
            if (!uuid || row.isEmpty() || row.front() != *uuid) {
                continue;
            }
            if (row.size() <= Collector) {
                row.append(name);
            } else {
                row[Collector] = name;
            }
        }
        return std::optional<QByteArray>(csv::format(rows, kCollectorRewriteLineEnd));
    });
}

}  // namespace core::qrcodes

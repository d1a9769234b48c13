#include "core/qrcodefile.h"

#include "core/regularfile.h"
#include "core/sharedfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace core::qrcodes {

namespace {

std::runtime_error fileError(const QFile& file) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

const QString kUuidName = QStringLiteral("UUID");
const QString kUseDateName = QStringLiteral("UseDate");
const QString kStatusName = QStringLiteral("Status");

// A status change as UTF-8, keyed by the UUID's UTF-8.
struct EncodedChange {
    const StatusChange* change = nullptr;
    std::optional<QByteArray> use_date;
    QByteArray status;
    bool encodable = true;  // false: a lone surrogate, which formatRow refuses
};
using EncodedChanges = QHash<QByteArray, EncodedChange>;

// Whether UTF-8 can hold the text: no lone surrogate. Checked per character only when there
// is a surrogate at all, QString::isValidUtf16 being slow.
bool encodable(const QString& text) {
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); }) ||
           text.isValidUtf16();
}

EncodedChanges encode(const StatusChanges& changes) {
    EncodedChanges encoded;
    encoded.reserve(changes.size());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (!encodable(it.key())) {
            continue;  // no field of a UTF-8 file holds a lone surrogate
        }
        EncodedChange& e = encoded[it.key().toUtf8()];
        e.change = &it.value();
        e.encodable = encodable(it->status) && (!it->use_date || encodable(*it->use_date));
        e.status = it->status.toUtf8();
        if (it->use_date) {
            e.use_date = it->use_date->toUtf8();
        }
    }
    return encoded;
}

std::runtime_error tooWide(qsizetype fields, qsizetype width) {
    return std::runtime_error(
        QStringLiteral("Zeile mit %1 Feldern unter einer Kopfzeile mit %2 Namen")
            .arg(fields)
            .arg(width)
            .toStdString());
}

QByteArrayView withoutLineEnd(QByteArrayView raw) {
    if (raw.endsWith("\r\n")) {
        return raw.chopped(2);
    }
    if (raw.endsWith('\n') || raw.endsWith('\r')) {
        return raw.chopped(1);
    }
    return raw;
}

// Appends the content a status rewrite writes to `out`: the rows as parseTable reads them, the
// changes applied, every row written by formatRow with "\r\n". A record already in that form is
// copied apart from its line end and missing trailing fields; a changed one gets the new fields in
// place. Only records in another form are parsed and written anew. Throws as rewriteStatus.
void applyStatus(const QByteArray& bytes, const EncodedChanges& changes, QByteArray& out) {
    csv::FieldScanner::Record record;
    csv::FieldScanner first(bytes, 0);  // checks the encoding of the whole text
    if (!first.next(record)) {
        throw std::runtime_error("die Datei hat keine Kopfzeile");
    }
    const std::vector<csv::Row> headerRows = csv::parse(record.raw);
    const csv::Row header = headerRows.empty() ? csv::Row() : headerRows.front();
    // Without them a code would be marked used without its date, or not at all.
    requireColumns(header, statusColumns());
    const qsizetype uuidAt = header.lastIndexOf(kUuidName);
    const qsizetype useDateAt = header.lastIndexOf(kUseDateName);
    const qsizetype statusAt = header.lastIndexOf(kStatusName);
    const qsizetype width = header.size();

    out.append(csv::formatRow(header, kStatusRewriteLineEnd));
    std::vector<QByteArrayView> fields;
    fields.reserve(static_cast<size_t>(width));
    // The fields as written, unless a field is quoted where formatRow would not quote it (or the
    // other way round), or the UUID is quoted and has to be read to be compared.
    auto split = [&](QByteArrayView line) {
        return csv::splitFormatted(line, fields) &&
               (uuidAt < 0 || uuidAt >= static_cast<qsizetype>(fields.size()) ||
                !fields[uuidAt].startsWith('"'));
    };
    auto changeOf = [&](std::optional<QByteArrayView> uuid) -> const EncodedChange* {
        if (uuidAt < 0 || changes.isEmpty()) {
            return nullptr;
        }
        const QByteArrayView key = uuid.value_or(QByteArrayView());  // a short row: empty
        const auto it = changes.constFind(QByteArray::fromRawData(key.data(), key.size()));
        return it != changes.cend() ? &*it : nullptr;
    };
    auto writeFields = [&](const EncodedChange* change) {
        const auto n = static_cast<qsizetype>(fields.size());
        if (n > width) {
            throw tooWide(n, width);
        }
        // Missing fields are empty. A changed row has a UUID and a status or use date, so it is
        // never a lone empty field, which formatRow writes quoted.
        fields.resize(static_cast<size_t>(width));
        for (qsizetype i = 0; i < width; ++i) {
            if (i > 0) {
                out.append(';');
            }
            if (change != nullptr && i == statusAt) {
                csv::appendField(out, change->status);
            } else if (change != nullptr && i == useDateAt && change->use_date) {
                csv::appendField(out, *change->use_date);
            } else {
                out.append(fields[i]);
            }
        }
        out.append(kStatusRewriteLineEnd);
    };
    auto writeParsed = [&](QByteArrayView raw, const EncodedChange* change) {
        csv::Row row = csv::parse(raw).front();
        if (row.size() > width) {
            throw tooWide(row.size(), width);
        }
        while (row.size() < width) {
            row.append(QString());
        }
        if (change != nullptr) {
            if (change->change->use_date && useDateAt >= 0) {
                row[useDateAt] = *change->change->use_date;
            }
            if (statusAt >= 0) {
                row[statusAt] = change->change->status;
            }
        }
        out += csv::formatRow(row, kStatusRewriteLineEnd);
    };

    const char* const end = bytes.constData() + bytes.size();
    for (const char* at = bytes.constData() + record.raw.size(); at < end;) {
        // Nearly every record is one line in the written form.
        const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* const next = newline != nullptr ? newline + 1 : end;
        const QByteArrayView line = withoutLineEnd(QByteArrayView(at, next));
        if (line.isEmpty()) {
            at = next;  // a blank line
            continue;
        }
        if (split(line)) {
            at = next;
            const EncodedChange* change =
                changeOf(uuidAt >= 0 && uuidAt < static_cast<qsizetype>(fields.size())
                             ? std::optional(fields[uuidAt])
                             : std::nullopt);
            if (change == nullptr && static_cast<qsizetype>(fields.size()) == width) {
                out.append(line);
                out.append(kStatusRewriteLineEnd);
            } else if (change == nullptr || change->encodable) {
                writeFields(change);
            } else {
                writeParsed(line, change);  // throws as formatRow does
            }
            continue;
        }
        // Quoted line breaks, a lone "\r", other quoting: the record as the CSV reader sees it.
        csv::FieldScanner scanner(bytes, std::max<qsizetype>(uuidAt, 0), at - bytes.constData(),
                                  csv::FieldScanner::Encoding::Checked);
        scanner.next(record);
        at += record.raw.size();
        const QByteArrayView content = withoutLineEnd(record.raw);
        if (content.isEmpty()) {
            continue;
        }
        const EncodedChange* change = changeOf(record.field);
        if (split(content) && (change == nullptr || change->encodable)) {
            writeFields(change);
        } else {
            writeParsed(record.raw, change);
        }
    }
}

// What a rewrite can have ready before it takes the lock: room for the current content, and
// the journal of the content that it expects to write.
struct Ready {
    QByteArray room;
    std::optional<sharedfile::PreparedJournal> journal;
};

// The file's first line with its end, or all of the file when it has none, read from the file
// itself in growing stretches: a short line costs a short read however large the file is.
QByteArray firstLine(QFile& file) {
    constexpr qsizetype kMostBytes = qsizetype(1) << 20;
    QByteArray line;
    for (qsizetype stretch = 4096;; stretch = std::min(2 * stretch, kMostBytes)) {
        const qsizetype at = line.size();
        line.resize(at + stretch);
        const qsizetype n = sharedfile::readAt(file, at, line.data() + at, stretch);
        line.truncate(at + n);
        if (const qsizetype end = line.indexOf('\n', at); end >= 0) {
            line.truncate(end + 1);
            return line;
        }
        if (n < stretch) {
            return line;
        }
    }
}

// The file from `from` to its end, a piece at a time through one buffer, then an empty piece.
void visitPieces(QFile& file, qint64 from, const PieceVisit& visit) {
    const qint64 left = std::max<qint64>(file.size() - from, 1);
    QByteArray piece(std::min<qint64>(sharedfile::kPieceBytes, left), Qt::Uninitialized);
    for (qsizetype n; (n = sharedfile::readAt(file, from, piece.data(), piece.size())) > 0;) {
        visit(QByteArrayView(piece).first(n));
        from += n;
    }
    visit({});
}

std::chrono::nanoseconds rewriteWith(const QString& path, const Change& change, Ready* ready,
                                     const FirstLineTest& firstLineMatters = {},
                                     const PieceVisit& rest = {}) {
    core::RegularFile file(path);
    // Never create or truncate: the file stays as it is until the lock is ours.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    FileLock lock(file, FileLock::Mode::Exclusive);
    const auto locked = std::chrono::steady_clock::now();
    // Without a journal beside it, the file itself holds what every reader sees.
    if (firstLineMatters && !sharedfile::journalWaits(file)) {
        const QByteArray line = firstLine(file);
        if (!firstLineMatters(line)) {
            if (rest) {
                visitPieces(file, line.size(), rest);
            }
            lock.unlock();
            return std::chrono::steady_clock::now() - locked;
        }
    }
    // The buffers are freed only after the lock is released.
    const QByteArray current = ready != nullptr
                                   ? sharedfile::read(file, lock, std::move(ready->room))
                                   : sharedfile::read(file, lock);
    const std::optional<QByteArray> content = change(current);
    if (content) {
        sharedfile::rewrite(file, lock, *content,
                            ready != nullptr && ready->journal ? &*ready->journal : nullptr);
    }
    lock.unlock();
    return std::chrono::steady_clock::now() - locked;
}

}  // namespace

const QStringList& header() {
    static const QStringList names{QStringLiteral("UUID"),      QStringLiteral("OwnerUUID"),
                                   QStringLiteral("CreatedAt"), QStringLiteral("UseDate"),
                                   QStringLiteral("Status"),    QStringLiteral("Abholer")};
    return names;
}

QByteArray readLocked(const QString& path, FileLock::Mode mode, std::chrono::nanoseconds* held) {
    core::RegularFile file(path);
    // Read access is all a reader needs: a rewrite that a dead writer left behind is read from
    // its journal, and the next writer finishes it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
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
    core::RegularFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(file);
    }
    return sharedfile::readUnlocked(file);
}

std::chrono::nanoseconds rewriteLocked(const QString& path, const Change& change,
                                       const FirstLineTest& firstLineMatters,
                                       const PieceVisit& rest) {
    return rewriteWith(path, change, nullptr, firstLineMatters, rest);
}

void append(const QString& path, const csv::Row& row) {
    const QByteArray line = csv::formatRow(row, kAppendLineEnd);
    core::RegularFile file(path);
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

std::vector<csv::Row> parse(QByteArrayView utf8, QString* damage) {
    try {
        return csv::parse(utf8);
    } catch (const csv::CsvError& e) {
        if (damage == nullptr) {
            throw;
        }
        return csv::rowsBeforeOpenQuote(
            e, utf8, [](QByteArrayView whole) { return csv::parse(whole); }, *damage);
    }
}

QString readOwnedRows(QByteArrayView utf8, const std::optional<QString>& owner, FieldSink& all,
                      FieldSink& owned) {
    csv::checkUtf8(utf8);
    QString damage;
    QByteArrayView text = utf8;
    try {
        csv::checkQuotesClosed(utf8);
    } catch (const csv::CsvError& e) {
        // A file cut off inside a quoted field still lists the codes written whole before it.
        text = csv::rowsBeforeOpenQuote(
            e, utf8, [](QByteArrayView whole) { return whole; }, damage);
    }
    // Rows handed to `sink` as `scanner` reads them.
    auto pass = [](csv::FieldScanner& scanner, FieldSink& sink, const auto& rowDone) {
        bool open = false;
        qsizetype fields = 0;
        const csv::FieldScanner::FieldVisit visit = [&](QByteArrayView field) {
            if (!open) {
                sink.beginRow();
                open = true;
            }
            sink.field(field);
            ++fields;
        };
        csv::FieldScanner::Record record;
        while (scanner.next(record, visit)) {
            if (!open) {
                sink.beginRow();  // a blank line: a row without fields
            }
            sink.endRow();
            rowDone(record, fields);
            open = false;
            fields = 0;
        }
    };

    qsizetype rows = 0;
    qsizetype body = 0;       // where the rows after the header start
    qsizetype ownerless = 0;  // the number of the first row after the header without an owner
    csv::FieldScanner scanner(text, 0, 0, csv::FieldScanner::Encoding::Checked);
    pass(scanner, all, [&](const csv::FieldScanner::Record& record, qsizetype fields) {
        if (++rows == 1) {
            body = record.raw.size();
        } else if (fields <= Owner && ownerless == 0) {
            ownerless = rows;
        }
    });
    all.finish();
    if (rows == 0) {
        throw FormatError("Die QR-Code-Datei ist leer: Es gibt keine Kopfzeile.");
    }
    if (ownerless > 0) {
        throw FormatError(QStringLiteral("Zeile %1 der QR-Code-Datei hat keinen Besitzer.")
                              .arg(ownerless)
                              .toStdString());
    }

    // No field of a UTF-8 file holds a lone surrogate.
    if (owner && QStringView(*owner).isValidUtf16()) {
        const QByteArray ownerText = owner->toUtf8();
        csv::FieldScanner owners(text, Owner, body, csv::FieldScanner::Encoding::Checked);
        csv::FieldScanner::Record record;
        while (owners.next(record)) {
            if (record.field == QByteArrayView(ownerText)) {
                csv::FieldScanner one(record.raw, 0, 0, csv::FieldScanner::Encoding::Checked);
                pass(one, owned, [](const csv::FieldScanner::Record&, qsizetype) {});
            }
        }
    }
    owned.finish();
    return damage;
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

void requireColumns(const csv::Row& header, const QStringList& names) {
    for (const QString& name : names) {
        if (!header.contains(name)) {
            throw FormatError(
                QStringLiteral("Die Kopfzeile hat kein Feld '%1'.").arg(name).toStdString());
        }
    }
}

const QStringList& statusColumns() {
    static const QStringList names{kUseDateName, kStatusName};
    return names;
}

std::optional<QString> field(const csv::Row& header, const csv::Row& row, const QString& name) {
    const qsizetype i = header.lastIndexOf(name);
    if (i < 0 || i >= row.size()) {
        return std::nullopt;
    }
    return row.at(i);
}

std::chrono::nanoseconds rewriteStatus(const QString& path, const StatusChanges& changes,
                                       const QByteArray& firstRead) {
    // What does not need the file's current content is done before the lock: as a rule the file
    // still holds what the refresh read first, and the new content and its journal are ready.
    const EncodedChanges encoded = encode(changes);
    // Room for the new and the current content, each page touched: fresh memory faults on its
    // first write, which here costs more than the whole patch and belongs before the lock.
    const qint64 size = QFileInfo(path).size();
    QByteArray content = sharedfile::touchedRoom(size);
    Ready ready;
    if (!firstRead.isEmpty()) {
        try {
            applyStatus(firstRead, encoded, content);
            ready.journal.emplace(path, firstRead, content);
        } catch (const std::exception&) {
            content.resize(0);  // the patch of the current content reports what is wrong
        }
    }
    ready.room = sharedfile::touchedRoom(size);
    return rewriteWith(
        path,
        [&](const QByteArray& current) {
            // The same content gives the same result, whose journal is written.
            if (!ready.journal || current != firstRead) {
                content.resize(0);
                applyStatus(current, encoded, content);
            }
            return std::optional<QByteArray>(std::move(content));
        },
        &ready);
}

QString collectorOf(const QString& path, const std::optional<QString>& uuid) {
    // A file cut off in a quoted field is reported by the list's load.
    QString damage;
    const std::vector<csv::Row> rows = parse(readLocked(path, FileLock::Mode::Shared), &damage);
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

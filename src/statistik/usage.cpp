#include "statistik/usage.h"

#include "core/csv.h"
#include "core/errorlog.h"
#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "core/regularfile.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "core/utf8.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <stdexcept>

namespace statistik {

Q_LOGGING_CATEGORY(lcStatistik, "zelvar.statistik", QtCriticalMsg)

namespace {

constexpr char kNoUseDate[] = "kein Aktualisierungsdatum";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One or two digits at `pos`, as one of strptime's alternations (e.g. "1[0-2]|0[1-9]|[1-9]")
// reads them when a non-digit follows: the value, or -1.
int smallNumber(QByteArrayView s, qsizetype& pos, int twoDigitMin, int twoDigitMax,
                int oneDigitMin) {
    if (pos >= s.size() || !isDigit(s[pos])) {
        return -1;
    }
    if (pos + 1 < s.size() && isDigit(s[pos + 1])) {
        const int v = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
        pos += 2;
        return v >= twoDigitMin && v <= twoDigitMax ? v : -1;
    }
    const int v = s[pos] - '0';
    pos += 1;
    return v >= oneDigitMin ? v : -1;
}

bool literal(QByteArrayView s, qsizetype& pos, char c) {
    if (pos < s.size() && (s[pos] | 0x20) == (c | 0x20)) {  // strptime ignores case
        ++pos;
        return true;
    }
    return false;
}

int daysIn(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) {
        return 29;
    }
    return days[month - 1];
}

// The web API's form, "YYYY-MM-DDTHH:MM:SS.fffZ" with one to six fraction digits, read in one
// go: what the full rule gives for it. Nothing for any other shape.
std::optional<int> webApiMonth(QByteArrayView s) {
    const qsizetype n = s.size();
    if (n < 22 || n > 27 || s[n - 1] != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
        s[13] != ':' || s[16] != ':' || s[19] != '.') {
        return std::nullopt;
    }
    // Above 9 for a byte that is no digit; or-ed together without a branch per byte.
    auto digit = [s](qsizetype i) { return unsigned(static_cast<unsigned char>(s[i])) - '0'; };
    unsigned notDigits = 0;
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        notDigits |= digit(i) > 9 ? 1 : 0;
    }
    for (qsizetype i = 20; i < n - 1; ++i) {
        notDigits |= digit(i) > 9 ? 1 : 0;
    }
    if (notDigits != 0) {
        return std::nullopt;
    }
    auto two = [&digit](qsizetype i) { return int(digit(i) * 10 + digit(i + 1)); };
    const int year = two(0) * 100 + two(2);
    const int month = two(5);
    const int day = two(8);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month) ||
        two(11) > 23 || two(14) > 59 || two(17) > 59) {
        return 0;
    }
    return month;
}

// The header row; a quote that it leaves open ends its field at the end of the text.
QStringList headerRow(QByteArray text) {
    std::vector<core::csv::Row> rows;
    try {
        rows = core::csv::parse(text);
    } catch (const core::csv::CsvError& e) {
        if (e.rowsEnd() < 0) {
            throw;
        }
        rows = core::csv::parse(text.append('"'));
    }
    return rows.empty() ? QStringList() : rows.front();
}

// A record as the log shows a row: ['a', 'b', …].
QString renderRecord(QByteArrayView raw) {
    const std::vector<core::csv::Row> rows = core::csv::parse(raw);
    return core::logtext::repr(rows.empty() ? QStringList() : rows.front());
}

constexpr qsizetype kUseDateColumn = 3;

// Which lines the count writes to the log.
struct Logs {
    bool debug;
    bool info;
    bool warning;
    QStringList months;  // for the debug lines
};

bool hasUseDate(const std::optional<QByteArrayView>& field) {
    return field && !field->isEmpty() && *field != QByteArrayView(kNoUseDate);
}

// Counts the scanner's records up to one whose bytes reach `stop`, which is left out: where that
// one starts, or nullptr.
const char* countRecords(core::csv::FieldScanner& scanner, MonthlyCounts& counts, const Logs& logs,
                         const char* stop = nullptr) {
    core::csv::FieldScanner::Record r;
    while (scanner.next(r)) {
        if (r.raw.end() == stop) {
            return r.raw.data();
        }
        if (logs.debug) {
            qCDebug(lcStatistik).noquote() << "Verarbeite Zeile:" << renderRecord(r.raw);
        }
        if (!hasUseDate(r.field)) {
            if (logs.info) {
                qCInfo(lcStatistik).noquote()
                    << "Kein gültiges UseDate für Zeile:" << renderRecord(r.raw);
            }
            continue;
        }
        const QByteArrayView useDate = *r.field;
        const int month = use_month(useDate);
        if (month == 0) {
            if (logs.warning) {
                qCWarning(lcStatistik).noquote()
                    << "Ungültiges Datum:" << core::logtext::printable(QString::fromUtf8(useDate));
            }
            continue;
        }
        ++counts[month - 1];
        if (logs.debug) {
            qCDebug(lcStatistik).noquote()
                << "Datum erkannt:" << core::logtext::printable(QString::fromUtf8(useDate)) << "->"
                << logs.months.at(month - 1);
        }
    }
    return nullptr;
}

bool logsPerRow() {
    return lcStatistik().isDebugEnabled() || lcStatistik().isInfoEnabled() ||
           lcStatistik().isWarningEnabled();
}

// Just after the first line end at or after `at` ("\r\n" kept whole), in bytes that end at
// the file's end or not: -1 when they end before it is known.
qsizetype cutAfter(QByteArrayView bytes, qsizetype at, bool fileEnd) {
    for (; at < bytes.size(); ++at) {
        if (bytes[at] == '\n') {
            return at + 1;
        }
        if (bytes[at] == '\r') {
            if (at + 1 < bytes.size()) {
                return bytes[at + 1] == '\n' ? at + 2 : at + 1;
            }
            return fileEnd ? at + 1 : -1;
        }
    }
    return fileEnd ? bytes.size() : -1;
}

bool holdsLineEnd(QByteArrayView bytes) {
    const auto n = static_cast<size_t>(bytes.size());
    return n > 0 && (std::memchr(bytes.data(), '\n', n) != nullptr ||
                     std::memchr(bytes.data(), '\r', n) != nullptr);
}

// The longest use date that names a month, "YYYY-MM- DDTHH:MM:SS.ffffffZ": a longer one is not
// counted, whatever it holds.
constexpr qsizetype kLongestUseDate = 28;

// Where the first character that starts at or after `at` begins; -1 where four bytes from `at`
// continue a character, which no UTF-8 text holds.
qsizetype characterStart(QByteArrayView bytes, qsizetype at) {
    const qsizetype end = std::min(bytes.size(), at + 4);
    for (; at < end; ++at) {
        if ((static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) {
            return at;
        }
    }
    return at < bytes.size() ? -1 : at;
}

// The rest of a record that runs on past the bytes of a piece's buffer, `stretch` the part in it
// and `at` where that ends in the file, read through the same buffer a stretch at a time: where the
// record ends in the file, or -1 where a quote is left open at the file's end, for the whole read
// to take. `whole`, when given, gets the record's bytes.
qint64 readOn(QFile& file, core::csv::Array<char>& buffer, QByteArrayView stretch, qint64 at,
              core::csv::LongRecord& record, QByteArray* whole = nullptr) {
    for (;;) {
        const qsizetype ended = record.feed(stretch);
        if (whole != nullptr) {
            whole->append(ended < 0 ? stretch : stretch.first(ended));
        }
        if (ended >= 0) {
            qint64 end = at - stretch.size() + ended;
            char after = 0;
            if (stretch[ended - 1] == '\r' &&
                (ended < stretch.size()
                     ? stretch[ended] == '\n'
                     : core::sharedfile::readAt(file, end, &after, 1) == 1 && after == '\n')) {
                ++end;  // "\r\n" is one line end
                if (whole != nullptr) {
                    whole->append('\n');
                }
            }
            return end;
        }
        const qsizetype n =
            core::sharedfile::readAt(file, at, buffer.data(), qsizetype(buffer.size()));
        if (n == 0) {
            return record.quoteOpen() ? -1 : at;
        }
        stretch = QByteArrayView(buffer.data(), n);
        at += n;
    }
}

// The file read and counted in pieces side by side, each in a buffer that its thread uses
// again: piece k holds the records from the first line end at or after k * pieceBytes to the
// first at or after the next piece's start; a piece without a line end lies within a line that
// an earlier piece reads. A record that runs on past a piece's buffer is read on through the same
// buffer, a stretch at a time, so that no line, however long, costs more memory than a piece.
// Nothing when that cannot stand for the whole read: a piece that meets an error, a quoted line
// end at a piece's edge (its quote is then open at the piece's end, or the pieces do not join), a
// journal beside the file; the whole read then finds and reports it.
std::optional<QrData> readCounted(const QString& path, qsizetype pieceBytes) {
    core::RegularFile file(path);
    if (logsPerRow() || !file.open(QIODevice::ReadOnly) || core::sharedfile::journalWaits(file)) {
        return std::nullopt;
    }
    const qint64 size = file.size();
    if (size < 2 * pieceBytes) {
        return std::nullopt;
    }
    struct Piece {
        bool inLine = false;  // no line end in its stretch of the file
        qint64 from = -1;     // where its first record starts
        qint64 to = -1;       // where the record after its last starts
        MonthlyCounts counts{};
        QStringList headers;
        qsizetype body = 0;
    };
    std::vector<Piece> pieces(static_cast<size_t>((size + pieceBytes - 1) / pieceBytes));
    const Logs quiet{false, false, false, {}};
    const qsizetype margin = std::max<qsizetype>(pieceBytes / 16, 4);  // a character's length
    core::sideBySide(pieces.size(), [&](size_t index) {
        Piece& piece = pieces[index];
        const auto k = static_cast<qint64>(index);
        const qint64 start = k * pieceBytes;
        const qint64 next = std::min(size, start + pieceBytes);
        // Its memory comes at once, in large pages: fault by fault, a fresh buffer costs more
        // than the reading.
        thread_local core::csv::Array<char> buffer;
        try {
            buffer.resize(static_cast<size_t>(pieceBytes + margin));
            // A little past the next piece's start, where the first line end mostly is.
            const qsizetype have = core::sharedfile::readAt(file, start, buffer.data(),
                                                            std::min(size, next + margin) - start);
            const QByteArrayView bytes(buffer.data(), have);
            const bool fileEnd = start + have >= size;
            const qsizetype edge = next - start;
            // Each piece checks the encoding of the characters that start in its stretch.
            const qsizetype own = k == 0 ? 0 : characterStart(bytes, 0);
            const qsizetype ownEnd = characterStart(bytes, std::min(edge, have));
            if (own < 0 || ownEnd < 0 || !core::utf8::isValid(bytes.sliced(own, ownEnd - own))) {
                return;
            }
            if (k > 0 && !holdsLineEnd(bytes.first(std::min(edge, have)))) {
                piece.inLine = true;
                return;
            }
            const qsizetype from = k == 0 ? 0 : cutAfter(bytes, 0, fileEnd);
            const qsizetype to = cutAfter(bytes, edge, fileEnd);  // -1: past the buffer
            if (from < 0) {
                return;
            }
            qsizetype first = from;
            if (k == 0) {
                core::csv::FieldScanner scanner(bytes.first(to < 0 ? have : to), 0, 0,
                                                core::csv::FieldScanner::Encoding::Checked);
                core::csv::FieldScanner::Record header;
                if (!scanner.next(header)) {
                    return;
                }
                if (to < 0 && header.raw.end() == bytes.end()) {
                    // A header row longer than the buffer is read on, and held whole as the
                    // screen holds it; it ends the piece.
                    QByteArray text;
                    core::csv::LongRecord record(0, 0);
                    const qint64 end = readOn(file, buffer, bytes, start + have, record, &text);
                    if (end < 0) {
                        return;
                    }
                    piece.body = text.size();
                    piece.headers = headerRow(text);
                    piece.from = 0;
                    piece.to = end;
                    return;
                }
                piece.body = header.raw.size();
                piece.headers = headerRow(header.raw.toByteArray());
                first = piece.body;
            }
            if (to >= 0) {
                core::csv::FieldScanner scanner(bytes.first(to), kUseDateColumn, first,
                                                core::csv::FieldScanner::Encoding::Checked);
                countRecords(scanner, piece.counts, quiet);
                piece.from = start + from;
                piece.to = start + to;
                return;
            }
            // The record that holds the next piece's start runs on past the buffer: the records
            // before it are counted here, and it is read on.
            core::csv::FieldScanner scanner(bytes, kUseDateColumn, first,
                                            core::csv::FieldScanner::Encoding::Checked);
            qsizetype tail = -1;
            try {
                if (const char* at = countRecords(scanner, piece.counts, quiet, bytes.end())) {
                    tail = at - bytes.data();
                }
            } catch (const core::csv::CsvError& e) {
                tail = e.rowsEnd();  // a quoted field that runs on past the buffer
            }
            if (tail < 0) {
                return;
            }
            core::csv::LongRecord record(kUseDateColumn, kLongestUseDate);
            const qint64 end = readOn(file, buffer, bytes.sliced(tail), start + have, record);
            if (end < 0) {
                return;
            }
            const std::optional<QByteArrayView> useDate = record.field();
            if (!record.cut() && hasUseDate(useDate)) {
                if (const int month = use_month(*useDate)) {
                    ++piece.counts[month - 1];
                }
            }
            piece.from = start + from;
            piece.to = end;
        } catch (const std::exception&) {
            piece.to = -1;  // the whole read reports what went wrong
        }
    });
    QrData data;
    data.counted = MonthlyCounts{};
    qint64 joined = 0;
    for (const Piece& piece : pieces) {
        if (piece.inLine) {
            continue;
        }
        if (piece.to < 0 || piece.from != joined) {
            return std::nullopt;
        }
        joined = piece.to;
        for (size_t m = 0; m < data.counted->size(); ++m) {
            (*data.counted)[m] += piece.counts[m];
        }
    }
    if (joined != size) {
        return std::nullopt;
    }
    data.headers = pieces.front().headers;
    data.body = pieces.front().body;
    return data;
}

}  // namespace

QStringList german_month_names() {
    return {QStringLiteral("Januar"),  QStringLiteral("Februar"),  QStringLiteral("März"),
            QStringLiteral("April"),   QStringLiteral("Mai"),      QStringLiteral("Juni"),
            QStringLiteral("Juli"),    QStringLiteral("August"),   QStringLiteral("September"),
            QStringLiteral("Oktober"), QStringLiteral("November"), QStringLiteral("Dezember")};
}

std::optional<service::Config> read_config() {
    return service::read_config();
}

int use_month(QByteArrayView s) {
    if (const std::optional<int> month = webApiMonth(s)) {
        return *month;
    }
    qsizetype pos = 0;
    if (s.size() < 4) {
        return 0;
    }
    int year = 0;
    for (; pos < 4; ++pos) {
        if (!isDigit(s[pos])) {
            return 0;
        }
        year = year * 10 + (s[pos] - '0');
    }
    if (!literal(s, pos, '-')) {
        return 0;
    }
    const int month = smallNumber(s, pos, 1, 12, 1);
    if (month < 0 || !literal(s, pos, '-')) {
        return 0;
    }
    // The day also takes a blank in place of a leading zero (" 5").
    if (pos + 1 < s.size() && s[pos] == ' ' && isDigit(s[pos + 1]) && s[pos + 1] != '0') {
        ++pos;
    }
    const int day = smallNumber(s, pos, 1, 31, 1);
    if (day < 0 || !literal(s, pos, 'T')) {
        return 0;
    }
    const int hour = smallNumber(s, pos, 0, 23, 0);
    if (hour < 0 || !literal(s, pos, ':')) {
        return 0;
    }
    const int minute = smallNumber(s, pos, 0, 59, 0);
    if (minute < 0 || !literal(s, pos, ':')) {
        return 0;
    }
    // strptime reads 60 and 61 as seconds but no date can hold them.
    const int second = smallNumber(s, pos, 0, 59, 0);
    if (second < 0 || !literal(s, pos, '.')) {
        return 0;
    }
    int digits = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        ++pos;
        ++digits;
    }
    if (digits < 1 || digits > 6 || !literal(s, pos, 'Z') || pos != s.size()) {
        return 0;
    }
    if (year < 1 || day > daysIn(year, month)) {
        return 0;
    }
    return month;
}

QrData load_qr_data(qsizetype pieceBytes) {
    QrData data;
    try {
        const std::optional<service::Config> config = read_config();
        if (!config) {
            throw std::runtime_error("kein Pfad für qrcodes.csv");
        }
        if (!QFileInfo::exists(config->path_qrcodes)) {
            core::logError(QStringLiteral("qrcodes.csv Datei nicht gefunden."));
            return {};
        }
        if (std::optional<QrData> counted = readCounted(config->path_qrcodes, pieceBytes)) {
            qCInfo(lcStatistik) << "QR-Daten erfolgreich geladen.";
            return *std::move(counted);
        }
        QByteArray text = core::qrcodes::readUnlocked(config->path_qrcodes);
        if (text.isEmpty()) {
            throw std::runtime_error("die Datei hat keine Zeile");
        }
        core::csv::FieldScanner scanner(text, 0);
        core::csv::FieldScanner::Record header;
        qsizetype body = 0;
        try {
            scanner.next(header);
            body = header.raw.size();
        } catch (const core::csv::CsvError& e) {
            if (e.rowsEnd() != 0) {
                throw;
            }
            body = text.size();  // a quote that the header opens runs to the end of the file
        }
        data.headers = headerRow(text.first(body));
        data.body = body;
        data.text = std::move(text);
        qCInfo(lcStatistik) << "QR-Daten erfolgreich geladen.";
        return data;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der qrcodes.csv: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {};
    }
}

MonthlyCounts analyze_data(const QrData& qr_data, qsizetype pieceBytes) {
    if (qr_data.counted) {
        return *qr_data.counted;
    }
    const bool debug = lcStatistik().isDebugEnabled();
    const Logs logs{debug, lcStatistik().isInfoEnabled(), lcStatistik().isWarningEnabled(),
                    debug ? german_month_names() : QStringList()};
    if (!logs.debug && !logs.info && !logs.warning) {
        // Nothing to log per row, so no order to keep: the rows are counted side by side.
        const std::vector<qsizetype> cuts =
            core::csv::cutAtLineEnds(qr_data.text, qr_data.body, pieceBytes);
        std::vector<MonthlyCounts> perPiece(cuts.size() - 1);
        const bool whole = core::csv::scanPieces(
            qr_data.text, kUseDateColumn, cuts, [&](size_t k, core::csv::FieldScanner& scanner) {
                MonthlyCounts counts{};  // apart from the other pieces' cache lines
                countRecords(scanner, counts, logs);
                perPiece[k] = counts;
            });
        if (whole) {
            MonthlyCounts counts{};
            for (const MonthlyCounts& piece : perPiece) {
                for (size_t m = 0; m < counts.size(); ++m) {
                    counts[m] += piece[m];
                }
            }
            return counts;
        }
    }
    MonthlyCounts counts{};
    try {
        // The load checked the encoding.
        core::csv::FieldScanner scanner(qr_data.text, kUseDateColumn, qr_data.body,
                                        core::csv::FieldScanner::Encoding::Checked);
        countRecords(scanner, counts, logs);
    } catch (const core::csv::CsvError& e) {
        // A quote still open at the end of the file ends its field there, as the reader of the
        // other workstations takes it: the last record is read once more with the quote closed.
        if (e.rowsEnd() < 0) {
            throw;
        }
        const QByteArray last = QByteArray(qr_data.text.sliced(e.rowsEnd())).append('"');
        core::csv::FieldScanner scanner(last, kUseDateColumn, 0,
                                        core::csv::FieldScanner::Encoding::Checked);
        countRecords(scanner, counts, logs);
    }
    return counts;
}

}  // namespace statistik

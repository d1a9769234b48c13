#include "statistik/usage.h"

#include "core/csv.h"
#include "core/errorlog.h"
#include "core/qrcodefile.h"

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

// One CSV record with the reader's semantics: where the next record starts, how many fields
// this one has, and its fourth field.
struct Record {
    qsizetype next = 0;
    int fields = 0;          // counted up to 4 at least
    QByteArrayView useDate;  // valid when fields >= 4
};

class Scanner {
public:
    explicit Scanner(QByteArrayView text) : s_(text) {}

    bool atEnd(qsizetype pos) const { return pos >= s_.size(); }

    // Reads the record at `pos`. A line end ends a record outside quotes ("\r\n", "\n" or
    // "\r"); a blank line is a record without fields. A quote opens a quoted field only at the
    // field's start; after its closing quote, other characters join the field. A quote still
    // open at the end of the text ends the field there.
    Record read(qsizetype pos) {
        // Nearly every line holds no quote and no carriage return but its last: then the record
        // is the line, and its fields are what the semicolons delimit.
        const char* const base = s_.data();
        const char* const end = base + s_.size();
        const char* const line = base + pos;
        const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* lineEnd = newline != nullptr ? newline : end;
        const char* content = lineEnd > line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        if (std::memchr(line, '"', content - line) == nullptr &&
            std::memchr(line, '\r', content - line) == nullptr) {
            Record r;
            r.next = newline != nullptr ? newline + 1 - base : s_.size();
            if (content == line) {
                return r;  // blank line
            }
            const char* field = line;
            for (r.fields = 1; r.fields < 4; ++r.fields) {
                const char* semicolon =
                    static_cast<const char*>(std::memchr(field, ';', content - field));
                if (semicolon == nullptr) {
                    return r;
                }
                field = semicolon + 1;
            }
            const char* semicolon =
                static_cast<const char*>(std::memchr(field, ';', content - field));
            r.useDate = QByteArrayView(field, semicolon != nullptr ? semicolon : content);
            return r;
        }
        return readQuoted(pos);
    }

private:
    // The general case, character by character.
    Record readQuoted(qsizetype pos) {
        Record r;
        const qsizetype n = s_.size();
        if (s_[pos] == '\n' || s_[pos] == '\r') {
            r.next = skipLineEnd(pos);
            return r;
        }
        int field = 0;
        while (true) {
            const qsizetype start = pos;
            bool quoted = false;
            if (pos < n && s_[pos] == '"') {
                quoted = true;
                pos = closeQuote(pos + 1);
            }
            while (pos < n && s_[pos] != ';' && s_[pos] != '\n' && s_[pos] != '\r') {
                ++pos;
            }
            if (field == 3) {
                r.useDate = quoted ? unquote(start, pos) : s_.sliced(start, pos - start);
            }
            ++field;
            if (pos < n && s_[pos] == ';') {
                ++pos;
                continue;
            }
            r.fields = field;
            r.next = pos < n ? skipLineEnd(pos) : n;
            return r;
        }
    }

    qsizetype skipLineEnd(qsizetype pos) const {
        if (s_[pos] == '\r' && pos + 1 < s_.size() && s_[pos + 1] == '\n') {
            return pos + 2;
        }
        return pos + 1;
    }

    // From inside a quoted part to just after its closing quote (doubled quotes stay inside).
    qsizetype closeQuote(qsizetype pos) const {
        const qsizetype n = s_.size();
        while (pos < n) {
            if (s_[pos] == '"') {
                if (pos + 1 < n && s_[pos + 1] == '"') {
                    pos += 2;
                    continue;
                }
                return pos + 1;
            }
            ++pos;
        }
        return n;
    }

    // The value of a field that starts with a quote, from its raw text [start, end).
    QByteArrayView unquote(qsizetype start, qsizetype end) {
        buffer_.clear();
        qsizetype pos = start + 1;
        bool inQuotes = true;
        while (pos < end) {
            const char c = s_[pos];
            if (inQuotes && c == '"') {
                if (pos + 1 < end && s_[pos + 1] == '"') {
                    buffer_ += '"';
                    pos += 2;
                    continue;
                }
                inQuotes = false;
                ++pos;
                continue;
            }
            buffer_ += c;
            ++pos;
        }
        return buffer_;
    }

    QByteArrayView s_;
    QByteArray buffer_;
};

QString pyRepr(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// A record as the log shows a row: ['a', 'b', …].
QString renderRecord(QByteArrayView raw) {
    QStringList fields;
    try {
        const std::vector<core::csv::Row> rows = core::csv::parse(raw);
        if (!rows.empty()) {
            for (const QString& f : rows.front()) {
                fields << pyRepr(f);
            }
        }
    } catch (const core::csv::CsvError&) {
        fields << pyRepr(QString::fromUtf8(raw).trimmed());
    }
    return QLatin1Char('[') + fields.join(QStringLiteral(", ")) + QLatin1Char(']');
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

QrData load_qr_data() {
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
        QByteArray text = core::qrcodes::readUnlocked(config->path_qrcodes);
        if (!QByteArrayView(text).isValidUtf8()) {
            throw std::runtime_error("die Datei ist kein gültiger UTF-8-Text");
        }
        if (text.isEmpty()) {
            throw std::runtime_error("die Datei hat keine Zeile");
        }
        Scanner scanner(text);
        const Record header = scanner.read(0);
        // A quote that the header opens and nothing closes runs to the end of the file and
        // ends the field there, as the scanner reads it.
        QByteArray headerText = text.first(header.next);
        std::vector<core::csv::Row> headerRow;
        try {
            headerRow = core::csv::parse(headerText);
        } catch (const core::csv::CsvError&) {
            headerRow = core::csv::parse(headerText.append('"'));
        }
        data.headers = headerRow.empty() ? QStringList() : headerRow.front();
        data.body = header.next;
        data.text = std::move(text);
        qCInfo(lcStatistik) << "QR-Daten erfolgreich geladen.";
        return data;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der qrcodes.csv: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {};
    }
}

MonthlyCounts analyze_data(const QrData& qr_data) {
    MonthlyCounts counts{};
    const bool debug = lcStatistik().isDebugEnabled();
    const bool info = lcStatistik().isInfoEnabled();
    const bool warning = lcStatistik().isWarningEnabled();
    const QStringList months = (debug || info) ? german_month_names() : QStringList();
    const QByteArrayView text(qr_data.text);
    Scanner scanner(text);

    for (qsizetype pos = qr_data.body; !scanner.atEnd(pos);) {
        const Record r = scanner.read(pos);
        const QByteArrayView raw = text.sliced(pos, r.next - pos);
        pos = r.next;
        if (debug) {
            qCDebug(lcStatistik).noquote() << "Verarbeite Zeile:" << renderRecord(raw);
        }
        if (r.fields < 4 || r.useDate.isEmpty() || r.useDate == QByteArrayView(kNoUseDate)) {
            if (info) {
                qCInfo(lcStatistik).noquote()
                    << "Kein gültiges UseDate für Zeile:" << renderRecord(raw);
            }
            continue;
        }
        const int month = use_month(r.useDate);
        if (month == 0) {
            if (warning) {
                qCWarning(lcStatistik).noquote()
                    << "Ungültiges Datum:" << QString::fromUtf8(r.useDate);
            }
            continue;
        }
        ++counts[month - 1];
        if (debug) {
            qCDebug(lcStatistik).noquote()
                << "Datum erkannt:" << QString::fromUtf8(r.useDate) << "->" << months.at(month - 1);
        }
    }
    return counts;
}

}  // namespace statistik

/*
 * Provides two QML items for a row of the QR list. QrCodeImage rebuilds its image whenever its
 * code changes and paints it stretched over the item. QRCard takes one comma-separated row as its
 * text: the first field becomes the code, the second is dropped, and the rest become labels, with
 * stored times rewritten. One rebuilt signal then refreshes every derived property. The pencil
 * button looks for a UUID, code first, and emits it.
 */
#include "datensatz/qrcard.h"

#include "core/displaytext.h"
#include "core/errorlog.h"
#include "core/qrimage.h"

#include <QDate>
#include <QPainter>
#include <QRegularExpression>
#include <QTime>

namespace datensatz {

QrCodeImage::QrCodeImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QrCodeImage::setCode(const QString& code) {
    // An equal code keeps the image and emits nothing.
    if (code == code_) {
        return;
    }
    code_ = code;
    image_ = make(code_);
    update();
    emit codeChanged();
}

QImage QrCodeImage::make(const QString& code) {
    if (code.isEmpty()) {
        return {};
    }
    try {
        return core::qr::image(code, core::qr::Level::L, 10, 4);
    } catch (const core::qr::QrError& e) {
        core::logError(QStringLiteral("Fehler beim Erstellen des QR-Codes: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {};
    }
}

void QrCodeImage::paint(QPainter* painter) {
    if (image_.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

QRCard::QRCard(QQuickItem* parent) : QQuickItem(parent) {}

void QRCard::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    on_text(text_);
    emit textChanged();
}

void QRCard::setChecked(bool checked) {
    if (checked != checked_) {
        checked_ = checked;
        emit checkedChanged();
    }
}

QString QRCard::shownCode() const {
    return core::displayText(code_);
}

QStringList QRCard::shownLabels() const {
    QStringList shown;
    shown.reserve(labels_.size());
    for (const QString& label : labels_) {
        shown << core::displayText(label);
    }
    return shown;
}

int QRCard::child_count() const {
    // A code with three labels gives 1 + 1 + 1 + 3 + 1 = 7; an empty code with no labels gives 3.
    return 1 + (hasImage() ? 1 : 0) + 1 + static_cast<int>(labels_.size()) + 1;
}

void QRCard::on_text(const QString& value) {
    // Splitting on the bare comma leaves a leading space on the later fields, which the trims
    // remove. split returns at least one part, so front() exists even for empty text.
    const QStringList parts = value.split(QLatin1Char(','));
    code_ = parts.front().trimmed();
    if (code_.isEmpty()) {
        core::console(QStringLiteral("Ungültiger QR-Code-Wert: ") + code_);
    }
    labels_.clear();
    // The second field, the owner, is never shown.
    for (qsizetype i = 2; i < parts.size(); ++i) {
        // reformat_time gets the untrimmed field and trims only text that looks like a time, so
        // the outer trim covers the rest.
        labels_ << reformat_time(parts.at(i)).trimmed();
    }
    emit rebuilt();
    core::console(QStringLiteral("Anzahl der Kinder in QRCard: %1").arg(child_count()));
}

QString QRCard::reformat_time(const QString& part) {
    if (!part.contains(QLatin1Char('T')) || !part.contains(QLatin1Char('Z'))) {
        return part;
    }
    const QString trimmed = part.trimmed();
    // The pattern's literals match in either case, as the time parser of the other tools does.
    static const QRegularExpression pattern(
        QStringLiteral(
            "^(\\d{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])"
            "T(2[0-3]|[0-1]\\d|\\d):([0-5]\\d|\\d):(6[0-1]|[0-5]\\d|\\d)\\.(\\d{1,6})Z$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(trimmed);
    if (m.hasMatch()) {
        // The day group may capture a space before a digit, hence the trim. An impossible day such
        // as 31 in month 4 gives an invalid QDate and takes the fallback below.
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(),
                         m.captured(3).trimmed().toInt());
        // The fraction group is matched but not used, so the shown time has whole seconds. A
        // second of 60 or 61 passes the pattern but makes an invalid QTime.
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (date.isValid() && time.isValid()) {
            return QStringLiteral("Datum: %1 Uhrzeit: %2")
                .arg(date.toString(QStringLiteral("yyyy-MM-dd")),
                     time.toString(QStringLiteral("HH:mm:ss")));
        }
    }
    core::console(QStringLiteral("Konnte %1 nicht in ein datetime-Objekt umwandeln. Überprüfen "
                                 "Sie das Format.")
                      .arg(trimmed));
    return trimmed;
}

bool QRCard::reads_as_uuid(const QString& text) {
    QString hex = text;
    // Every "urn:" and "uuid:" is removed wherever it stands, then braces from both ends in any
    // number, then all hyphens, before the 32-digit check.
    hex.remove(QStringLiteral("urn:")).remove(QStringLiteral("uuid:"));
    while (hex.startsWith(QLatin1Char('{')) || hex.startsWith(QLatin1Char('}'))) {
        hex.remove(0, 1);
    }
    while (hex.endsWith(QLatin1Char('{')) || hex.endsWith(QLatin1Char('}'))) {
        hex.chop(1);
    }
    hex.remove(QLatin1Char('-'));
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return digits.match(hex).hasMatch();
}

std::optional<QString> QRCard::get_uuid() const {
    // The matching text is returned as written, not in its reduced form.
    if (reads_as_uuid(code_)) {
        return code_;
    }
    for (const QString& label : labels_) {
        if (reads_as_uuid(label)) {
            return label;
        }
    }
    return std::nullopt;
}

void QRCard::open_edit_dialog() {
    emit editRequested(get_uuid().value_or(QString()));
}

}  // namespace datensatz

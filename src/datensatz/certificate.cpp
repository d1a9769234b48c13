#include "datensatz/certificate.h"
#include "core/logtext.h"

#include "core/errorlog.h"
#include "core/platform.h"
#include "core/qrimage.h"
#include "datensatz/pdfmerge.h"
#include "register/rv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>

#include <map>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace datensatz {

namespace {

// The overlay page is Letter at 72 dpi, so one unit is one PDF point.
constexpr qreal kOverlayHeight = 792;

QPointF onOverlay(QPointF fromBottom) {
    return {fromBottom.x(), kOverlayHeight - fromBottom.y()};
}

QString field(const residents::ResidentMap& details, const QString& key) {
    const auto value = details.value(key);
    if (!value) {
        throw CertificateError(QStringLiteral("Im Datensatz fehlt das Feld '%1'.").arg(key));
    }
    return *value;
}

// The items' face at kItemFontSize. Throws when the face is not registered.
QFont itemFont() {
    // The faces are the record module's, registered at start.
    const QString family = font_family(kCertificateFont);
    if (family.isEmpty()) {
        throw CertificateError(
            QStringLiteral("Die Schrift %1 ist nicht registriert.").arg(kCertificateFont));
    }
    QFont font(family);
    font.setPointSizeF(kItemFontSize);
    // Unhinted advances keep the glyphs where the font designer put them.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString joined(const QString& first, const QString& second) {
    return first + QLatin1Char(' ') + second;
}

// One overlay document with a page per certificate page, drawn as the pages are built.
class Overlay {
public:
    explicit Overlay(Letterhead letterhead)
        : writer_(&buffer_), font_(itemFont()), places_(item_places(letterhead)) {
        buffer_.open(QIODevice::WriteOnly);
        writer_.setPageSize(QPageSize(QPageSize::Letter));
        writer_.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer_.setResolution(72);
    }

    void drawPage(const CertificateValues& values, const QString& uuid, const QImage& qr) {
        const residents::ResidentMap& d = values.details;
        // Every key is looked up before anything is drawn, so a page is never half done.
        const QString salutation = field(d, QStringLiteral("Anrede"));
        const QString name =
            joined(field(d, QStringLiteral("Vorname")), field(d, QStringLiteral("Nachname")));
        const QString street =
            joined(field(d, QStringLiteral("Strasse")), field(d, QStringLiteral("Hausnummer")));
        const QString town =
            joined(field(d, QStringLiteral("Postleitzahl")), field(d, QStringLiteral("Ort")));

        if (!painter_.isActive()) {
            if (!painter_.begin(&writer_)) {
                throw CertificateError(
                    QStringLiteral("Die PDF-Seite kann nicht gezeichnet werden."));
            }
        } else {
            writer_.newPage();
        }
        painter_.setFont(font_);
        drawText(Item::Salutation, salutation);
        drawText(Item::Name, name);
        drawText(Item::Street, street);
        drawText(Item::Town, town);
        drawText(Item::Staff, joined(values.firstname, values.lastname));
        drawText(Item::Date, values.date_today.toString(QStringLiteral("dd.MM.yyyy")));
        drawText(Item::Uuid, uuid);
        const ItemPlace& image = place(places_, Item::Qr);
        const QPointF lowerLeft = onOverlay(image.at);
        painter_.drawImage(
            QRectF(QPointF(lowerLeft.x(), lowerLeft.y() - image.room.height()), image.room), qr);
        drawText(Item::ValidUntil,
                 QStringLiteral("31.12.") + QString::number(values.date_today.year()));
    }

    QByteArray finish() {
        painter_.end();
        return buffer_.data();
    }

private:
    // `text` from its item's baseline start, no wider than the item's place: at kItemFontSize
    // when it fits, else smaller down to kItemFloorSize until it fits, else at kItemFloorSize cut
    // at the end with "…". Drawn smaller by scaling the page under it: a font's own size goes in
    // whole pixels, here whole points.
    void drawText(Item item, const QString& text) {
        const ItemPlace& at = place(places_, item);
        const qreal room = at.room.width();
        const QFontMetricsF metrics(font_, &writer_);
        const qreal full = metrics.horizontalAdvance(text);
        constexpr qreal kFloorScale = kItemFloorSize / kItemFontSize;
        qreal scale = 1;
        QString shown = text;
        if (full > room) {
            scale = room / full;
            if (scale < kFloorScale) {
                scale = kFloorScale;
                shown = metrics.elidedText(text, Qt::ElideRight, room / scale);
            }
        }
        painter_.save();
        painter_.translate(onOverlay(at.at));
        painter_.scale(scale, scale);
        painter_.drawText(QPointF(0, 0), shown);
        painter_.restore();
    }

    QBuffer buffer_;
    QPdfWriter writer_;
    QPainter painter_;
    QFont font_;
    ItemPlaces places_;
};

// The code's image (10 pixels per module, 4-module border) in black and white only: Qt embeds
// such an image losslessly with one bit per pixel, where it would otherwise write a JPEG with
// blurred module edges. Drawn from the one-pixel-per-module image: QImage's own conversion
// dithers through 32 bits and its scaling goes through a general transform, both slow.
QImage qrImage(const QString& uuid) {
    constexpr int kModule = 10;
    const QImage modules = core::qr::image(uuid, core::qr::Level::M, 1, 4);
    const int side = modules.width() * kModule;
    QImage mono(side, side, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    for (int y = 0; y < side; ++y) {
        const uchar* from = modules.constScanLine(y / kModule);
        uchar* to = mono.scanLine(y);
        for (int x = 0; x < side; ++x) {
            if (from[x / kModule] >= 128) {
                to[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
            }
        }
    }
    return mono;
}

QString templatePath(Letterhead letterhead) {
    return templates_path + (letterhead == Letterhead::With ? kLetterheadTemplate : kPlainTemplate);
}

// The document is complete in memory before the file is opened, so a failed build leaves the
// earlier file as it was. No flush to disk: the file is handed to a viewer or moved at once.
// Written as a new file: a link or another name of some file that stands at the name is
// removed, never written through.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw CertificateError(
            QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(path, file.errorString()));
    }
}

QString deliveryLogLine(Delivery delivery) {
    switch (delivery) {
        case Delivery::Print:
            return QStringLiteral("Fehler beim Erstellen und Drucken der PDF: %1");
        case Delivery::Email:
            return QStringLiteral("Fehler beim Erstellen der PDF für die E-Mail: %1");
        case Delivery::Save:
            return QStringLiteral("Fehler beim Erstellen und Speichern der PDF: %1");
    }
    return {};
}

// False when the user cancelled the save-as dialog.
bool deliver(Delivery delivery, const QString& pdf) {
    core::Platform& platform = core::Platform::instance();
    const QString absolute = QFileInfo(pdf).absoluteFilePath();
    switch (delivery) {
        case Delivery::Print:
            if (!platform.openFile(absolute)) {
                throw CertificateError(
                    QStringLiteral("Kein Programm konnte %1 öffnen.").arg(absolute));
            }
            return true;
        case Delivery::Email: {
            const QString mailto = QStringLiteral("mailto:?attach=") + absolute;
            if (!platform.openText(mailto)) {
                throw CertificateError(
                    QStringLiteral("Kein E-Mail-Programm konnte %1 öffnen.").arg(mailto));
            }
            return true;
        }
        case Delivery::Save: {
            const QString target = platform.saveFileDialog(QString(), QString(),
                                                           {QStringLiteral("PDF files (*.pdf)")});
            if (target.isEmpty()) {
                return false;
            }
            if (!platform.renameNoReplace(pdf, target)) {
                throw CertificateError(
                    QFileInfo::exists(target)
                        ? QStringLiteral("Die Datei %1 existiert bereits.").arg(target)
                        : QStringLiteral("Die PDF konnte nicht nach %1 verschoben werden.")
                              .arg(target));
            }
            return true;
        }
    }
    return false;
}

}  // namespace

ItemPlaces item_places(Letterhead letterhead) {
    // Measured on a page like the overlay's, where one unit is one point.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter page(&buffer);
    page.setResolution(72);
    return itemPlaces(letterhead, QFontMetricsF(itemFont(), &page));
}

QString certificate_folder() {
    const QString base = core::Platform::instance().tempFolder();
#ifdef Q_OS_UNIX
    // The temporary folder is shared by every user: the fixed file names live in a folder that
    // only this user can reach, so nobody can plant, read or swap them.
    const uid_t uid = ::getuid();
    const QString folder = QDir(base).filePath(QStringLiteral("zelvar-%1").arg(uid));
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw CertificateError(QStringLiteral("Der Ordner %1 kann nicht angelegt werden: %2")
                                   .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        throw CertificateError(
            QStringLiteral("Der Ordner %1 gehört nicht diesem Benutzer.").arg(folder));
    }
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw CertificateError(
            QStringLiteral("Der Ordner %1 kann nicht geschützt werden.").arg(folder));
    }
    return folder;
#else
    // Elsewhere the temporary folder already belongs to the user.
    const QString folder = QDir(base).filePath(QStringLiteral("zelvar"));
    if (!QDir().mkpath(folder)) {
        throw CertificateError(
            QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(folder));
    }
    return folder;
#endif
}

QString build_certificate(Letterhead letterhead, const CertificateValues& values,
                          const QStringList& selected_uuids) {
    // Fails first when the items' face is not registered.
    Overlay overlay(letterhead);
    const QDir folder(certificate_folder());
    const QString templateFile = templatePath(letterhead);

    // The template is read once per document, before the first image is written.
    std::unique_ptr<TemplatePdf> templatePdf;
    for (qsizetype n = 0; n < selected_uuids.size(); ++n) {
        if (templatePdf == nullptr) {
            templatePdf = std::make_unique<TemplatePdf>(templateFile);
        }
        const QString& uuid = selected_uuids[n];
        const QImage qr = qrImage(uuid);
        const QString png = folder.filePath(QStringLiteral("qr_%1.png").arg(n));
        QBuffer encoded;
        if (!encoded.open(QIODevice::WriteOnly) || !qr.save(&encoded, "PNG")) {
            throw CertificateError(QStringLiteral("%1 kann nicht geschrieben werden.").arg(png));
        }
        writeFile(png, encoded.data());
        overlay.drawPage(values, uuid, qr);
    }
    const QByteArray overlayBytes = overlay.finish();
    const QByteArray document =
        templatePdf != nullptr ? templatePdf->stamp(overlayBytes) : emptyPdf();
    const QString path = folder.filePath(kCertificateFile);
    writeFile(path, document);
    return path;
}

ActionResult run_action(Delivery delivery, const CertificateValues& values,
                        const std::function<QStringList()>& collect_selected) {
    try {
        const Letterhead letterhead =
            delivery == Delivery::Print ? Letterhead::Without : Letterhead::With;
        const QStringList selected_uuids = collect_selected();
        core::console(core::logtext::repr(selected_uuids));
        const QString pdf = build_certificate(letterhead, values, selected_uuids);
        return {deliver(delivery, pdf), {}};
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::logError(deliveryLogLine(delivery).arg(error));
        return {false, QStringLiteral("Fehler beim Erstellen der PDF: ") + error};
    }
}

}  // namespace datensatz

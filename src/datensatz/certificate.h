#pragma once

#include "datensatz/certificateplaces.h"
#include "datensatz/recordconfig.h"
#include "register/residentfile.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace datensatz {

class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit CertificateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline const QString kPlainTemplate = QStringLiteral("pdf_ohne_kopfbogen.pdf");
inline const QString kLetterheadTemplate = QStringLiteral("pdf_mit_kopfbogen.pdf");
inline const QString kCertificateFile = QStringLiteral("bescheinigung.pdf");

// The smallest size, in points, that an item's text is drawn at to fit its place.
inline constexpr qreal kItemFloorSize = 7;

// What the options dialog fixes when it opens and every action of it uses.
struct CertificateValues {
    residents::ResidentMap details;
    QString firstname;
    QString lastname;
    QDate date_today;
};

// The item places on `letterhead`'s template, the code's measured with the registered face.
// Throws CertificateError when the face is not registered.
ItemPlaces item_places(Letterhead letterhead);

// The user's own folder inside the shared temporary folder, owner-only, created on first use.
// Throws CertificateError when it cannot be made or is not a folder of this user.
QString certificate_folder();

// Writes qr_<n>.png per page and then bescheinigung.pdf into certificate_folder(): one page per
// UUID, in the given order, each the template's first page with the nine items drawn on it. A
// text too wide for its place is drawn smaller, down to kItemFloorSize, and then cut with "…".
// Returns the certificate's path. Throws on any failure; bescheinigung.pdf is then unchanged.
QString build_certificate(Letterhead letterhead, const CertificateValues& values,
                          const QStringList& selected_uuids);

// The three deliveries of the options dialog, each building the document afresh.
enum class Delivery { Print, Email, Save };

// What an action leaves for the screen: the alert to show (empty when nothing is to be shown;
// the failure is then already in the error log).
struct ActionResult {
    bool delivered = false;
    QString alert;
};

// Runs one action end to end: collects the ticked codes (printed as one line), builds on the
// action's template, delivers through core::Platform, and on failure writes the action's log
// line and answers the alert text.
ActionResult run_action(Delivery delivery, const CertificateValues& values,
                        const std::function<QStringList()>& collect_selected);

}  // namespace datensatz

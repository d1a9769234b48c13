#include "datensatz/qrrecycleview.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "core/wait.h"
#include "datensatz/recordconfig.h"

namespace datensatz {

namespace {

const QUrl kLockView(QStringLiteral("qrc:/Zelvar/register/FileLockedDialog.qml"));
const QUrl kAlertView(QStringLiteral("qrc:/Zelvar/register/MissingDataAlert.qml"));

template <typename Dialog>
Dialog* openOwned(Dialog* dialog) {
    dialog->deleteWithView();
    dialog->open();
    return dialog;
}

}  // namespace

LockDialog::LockDialog(QObject* parent, bool plainRetry)
    : residents::RegisterMessage(kLockView, QStringLiteral("Datei gesperrt"),
                                 QStringLiteral("Die Datei wird gerade von einem anderen "
                                                "Benutzer verwendet. Bitte versuchen Sie es "
                                                "später erneut."),
                                 parent),
      plainRetry_(plainRetry) {}

LockDialog* show_lock_dialog(QObject* parent, std::function<void(LockDialog*)> retry,
                             bool plainRetry) {
    auto* dialog = new LockDialog(parent, plainRetry);
    QObject::connect(dialog, &residents::RegisterMessage::retry, dialog,
                     [dialog, retry = std::move(retry)] { retry(dialog); });
    return openOwned(dialog);
}

void show_message_dialog(QObject* parent, const QString& title, const QString& text) {
    openOwned(new residents::RegisterMessage(kAlertView, title, text, parent));
}

void show_error_dialog(QObject* parent, const QString& text) {
    show_message_dialog(parent, QStringLiteral("Fehler"), text);
}

QRRecycleView::QRRecycleView(const std::optional<QString>& owner, QObject* parent)
    : QAbstractListModel(parent), owner_uuid(owner) {}

int QRRecycleView::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant QRRecycleView::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    switch (role) {
        case TextRole:
            return entries_.at(index.row());
        case TickedRole:
            return ticked_[index.row()] != 0;
        default:
            return {};
    }
}

QHash<int, QByteArray> QRRecycleView::roleNames() const {
    return {{TextRole, "text"}, {TickedRole, "ticked"}};
}

QString QRRecycleView::entry_text(int entry) const {
    return entries_.value(entry);
}

bool QRRecycleView::is_ticked(int entry) const {
    return entry >= 0 && entry < count() && ticked_[entry] != 0;
}

void QRRecycleView::set_ticked(int entry, bool ticked) {
    if (entry < 0 || entry >= count() || (ticked_[entry] != 0) == ticked) {
        return;
    }
    ticked_[entry] = ticked ? 1 : 0;
    const QModelIndex at = index(entry);
    emit dataChanged(at, at, {TickedRole});
}

void QRRecycleView::load_qr_data() {
    const QString path = read_config().path_qrcodes;
    QByteArray bytes;
    try {
        // The lock waits for other workstations while the window keeps painting.
        bytes = core::runBlocking([&path] { return core::qrcodes::readLocked(path); });
    } catch (const core::FileLockError&) {
        show_retry_dialog();
        return;
    }
    // A file cut off inside a quoted field still lists the codes written whole before it.
    QString damage;
    const std::vector<core::csv::Row> rows = core::qrcodes::parse(bytes, &damage);
    core::console(core::logtext::repr(rows));
    original_data_ = core::qrcodes::rowsOfOwner(rows, owner_uuid);
    core::console(core::logtext::repr(original_data_));
    update_table();
    if (!damage.isEmpty()) {
        core::logError(QStringLiteral("Fehler beim Laden der QR-Code-Daten: %1").arg(damage));
    }
}

void QRRecycleView::reload() {
    try {
        load_qr_data();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::logError(QStringLiteral("Fehler beim Laden der QR-Code-Daten: %1").arg(error));
        show_error_dialog(
            this, QStringLiteral("Die QR-Codes konnten nicht geladen werden: %1").arg(error));
    }
}

void QRRecycleView::update_table() {
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(original_data_.size()));
    for (const core::csv::Row& row : original_data_) {
        entries << row.join(QStringLiteral(", "));
    }
    // An entry whose text stays the same keeps its card, and so its tick.
    std::vector<char> ticked(entries.size(), 0);
    for (qsizetype i = 0; i < entries.size() && i < entries_.size(); ++i) {
        ticked[i] = entries_.at(i) == entries.at(i) ? ticked_[i] : 0;
    }
    beginResetModel();
    entries_ = std::move(entries);
    ticked_ = std::move(ticked);
    endResetModel();
    emit countChanged();

    QStringList shown;
    shown.reserve(entries_.size());
    for (const QString& entry : entries_) {
        shown << QStringLiteral("{'text': %1}").arg(core::logtext::repr(entry));
    }
    core::console(QStringLiteral("Update Table"));
    core::console(QLatin1Char('[') + shown.join(QStringLiteral(", ")) + QLatin1Char(']'));
    if (!shown.isEmpty()) {
        core::console(QStringLiteral("Letztes Element in data: ") + shown.constLast());
    }
}

void QRRecycleView::show_retry_dialog() {
    show_lock_dialog(this, [this](LockDialog*) { reload(); });
}

}  // namespace datensatz

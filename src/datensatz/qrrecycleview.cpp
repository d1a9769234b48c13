/*
 * Holds the record screen's QR list model and the helpers that open its lock and alert dialogs.
 * load_qr_data reads the QR-code file under its lock through runBlocking. It streams the rows
 * through two field sinks: RowsLine prints them as one repr-style console line, and OwnedRows also
 * packs what it receives into EntryTexts. update_table then swaps in the new entries. Ticks live
 * in a char vector parallel to the entries and carry over by position where the text there is
 * unchanged.
 */
#include "datensatz/qrrecycleview.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "core/utf8.h"
#include "core/wait.h"
#include "datensatz/recordconfig.h"

namespace datensatz {

namespace {

const QUrl kLockView(QStringLiteral("qrc:/Zelvar/register/FileLockedDialog.qml"));
const QUrl kAlertView(QStringLiteral("qrc:/Zelvar/register/MissingDataAlert.qml"));

template <typename Dialog>
Dialog* openOwned(Dialog* dialog) {
    // Every helper dialog passes through here, so deleteWithView is called on each before it
    // opens.
    dialog->deleteWithView();
    dialog->open();
    return dialog;
}

// Rows as repr writes a list of rows, [['a', 'b'], []], on one console line made as they come.
class RowsLine : public core::qrcodes::FieldSink {
public:
    void beginRow() override {
        // For rows ['a', 'b'] and an empty one: line() opens "[", this adds "[", the fields add
        // 'a' and ", 'b'", endRow adds "]", the next row adds ", [" and "]", and finish adds "]",
        // giving [['a', 'b'], []]. With no rows, finish alone yields [].
        line().append(rows_++ == 0 ? "[" : ", [");
        fields_ = 0;
    }
    void field(QByteArrayView text) override {
        core::ConsoleLine& out = line();
        QByteArray& pending = out.pending();
        if (fields_++ > 0) {
            // Millions of them in a wide row: past QByteArray::append's general path.
            const qsizetype at = pending.size();
            pending.resize(at + 2);
            pending.data()[at] = ',';
            pending.data()[at + 1] = ' ';
        }
        core::logtext::appendRepr(pending, text, spill_);
        // out.spill() is offered the pending text after every field, and spill_ lets appendRepr do
        // the same inside one long field.
        out.spill();
    }
    void endRow() override { line().append("]"); }
    void finish() override {
        line().append("]");
        line_.reset();
    }

private:
    // Opened at the first row: another line may still be open before it.
    core::ConsoleLine& line() {
        if (!line_) {
            line_.emplace();
            line_->append("[");
        }
        return *line_;
    }

    std::optional<core::ConsoleLine> line_;
    // spill_ dereferences line_ unchecked. It is handed to appendRepr only from field, after
    // line() has opened the line.
    const std::function<void()> spill_ = [this] { line_->spill(); };
    qsizetype rows_ = 0;
    qsizetype fields_ = 0;
};

// The owner's rows printed, and kept as their entries' texts.
class OwnedRows : public RowsLine {
public:
    void beginRow() override {
        RowsLine::beginRow();
        first_ = true;
    }
    void field(QByteArrayView text) override {
        RowsLine::field(text);
        texts_.appendField(text, first_);
        first_ = false;
    }
    void endRow() override {
        RowsLine::endRow();
        texts_.endEntry();
    }
    EntryTexts take() { return std::move(texts_); }

private:
    EntryTexts texts_;
    bool first_ = true;
};

// {'text': '…'}, as the list's data shows an entry.
void appendEntry(core::ConsoleLine& line, QByteArrayView text) {
    line.append("{'text': ");
    core::logtext::appendRepr(line.pending(), text, [&line] { line.spill(); });
    line.append("}");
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
    // The dialog is the connection's context, so the lambda goes away with the dialog. retry
    // receives the dialog so that it can decide whether to dismiss it.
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
    : QAbstractListModel(parent),
      owner_uuid(owner),
      original_data_(std::make_shared<const EntryTexts>()),
      entries_(original_data_) {}

int QRRecycleView::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant QRRecycleView::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    switch (role) {
        case TextRole:
            return entry_text(index.row());
        case TickedRole:
            // update_table sizes ticked_ to the entries, so the row check above also bounds it.
            return ticked_[index.row()] != 0;
        default:
            return {};
    }
}

QHash<int, QByteArray> QRRecycleView::roleNames() const {
    return {{TextRole, "text"}, {TickedRole, "ticked"}};
}

QString QRRecycleView::entry_text(int entry) const {
    if (entry < 0 || entry >= count()) {
        return {};
    }
    // The file's text is valid UTF-8; strict decoding also keeps a leading U+FEFF.
    return core::utf8::decode(entries_->at(entry)).value_or(QString());
}

bool QRRecycleView::is_ticked(int entry) const {
    return entry >= 0 && entry < count() && ticked_[entry] != 0;
}

void QRRecycleView::set_ticked(int entry, bool ticked) {
    // Out-of-range entries and unchanged values return early, so no dataChanged is emitted for
    // them.
    if (entry < 0 || entry >= count() || (ticked_[entry] != 0) == ticked) {
        return;
    }
    ticked_[entry] = ticked ? 1 : 0;
    const QModelIndex at = index(entry);
    emit dataChanged(at, at, {TickedRole});
}

void QRRecycleView::load_qr_data() {
    // The path is read from config.ini on every load.
    const QString path = read_config().path_qrcodes;
    QByteArray bytes;
    try {
        // The lock waits for other workstations while the window keeps painting.
        bytes = core::runBlocking([&path] { return core::qrcodes::readLocked(path); });
    } catch (const core::FileLockError&) {
        // On a lock failure the entries, the ticks and original_data_ stay as they were.
        show_retry_dialog();
        return;
    }
    QString damage;
    {
        RowsLine all;
        OwnedRows owned;
        damage = core::qrcodes::readOwnedRows(bytes, owner_uuid, all, owned);
        bytes = QByteArray();  // the content is done with before the entries are shown
        original_data_ = std::make_shared<const EntryTexts>(owned.take());
    }
    update_table();
    // The damage is logged after the entries are replaced, so the codes before a cut are still
    // shown.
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
    const EntryTexts& fresh = *original_data_;
    // An entry whose text stays the same keeps its card, and so its tick.
    std::vector<char> ticked(static_cast<size_t>(fresh.size()), 0);
    // Ticks are matched by position before entries_ is replaced. Old [A, B] and new [A, C, B] keep
    // A's tick, clear position 1 because C differs from B, and give position 2 none, so B loses
    // its tick by moving.
    for (qsizetype i = 0; i < fresh.size() && i < entries_->size(); ++i) {
        ticked[i] = entries_->at(i) == fresh.at(i) ? ticked_[i] : 0;
    }
    // The swap sits inside a model reset so that views rebuild their cards; countChanged follows
    // for the count property.
    beginResetModel();
    entries_ = original_data_;
    ticked_ = std::move(ticked);
    endResetModel();
    emit countChanged();

    core::console(QStringLiteral("Update Table"));
    {
        core::ConsoleLine line;
        line.append("[");
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            if (i > 0) {
                line.append(", ");
            }
            appendEntry(line, fresh.at(i));
        }
        line.append("]");
    }
    if (fresh.size() > 0) {
        core::ConsoleLine line;
        line.append("Letztes Element in data: ");
        appendEntry(line, fresh.at(fresh.size() - 1));
    }
}

void QRRecycleView::show_retry_dialog() {
    // The dialog pointer is ignored, so the lock dialog stays open after a retry. reload opens
    // another one if the lock is still held.
    show_lock_dialog(this, [this](LockDialog*) { reload(); });
}

}  // namespace datensatz

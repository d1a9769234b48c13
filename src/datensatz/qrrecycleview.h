#pragma once

#include "register/popups.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace datensatz {

// The lock dialog "Datei gesperrt" of the record screen. Its retry button is a plain flat
// button, except on the QR card's; what it does is the opener's.
class LockDialog : public residents::RegisterMessage {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool plainRetry READ plainRetry CONSTANT)

public:
    explicit LockDialog(QObject* parent = nullptr, bool plainRetry = true);
    bool plainRetry() const { return plainRetry_; }

private:
    bool plainRetry_;
};

// Opens a new lock dialog, owned by `parent` until it closes; `retry` runs on "Erneut versuchen"
// with the dialog, which stays open unless `retry` dismisses it.
LockDialog* show_lock_dialog(QObject* parent, std::function<void(LockDialog*)> retry,
                             bool plainRetry = true);
// Opens an alert with this title and one "OK", owned by `parent` until it closes.
void show_message_dialog(QObject* parent, const QString& title, const QString& text);
// Opens the alert "Fehler".
void show_error_dialog(QObject* parent, const QString& text);

// Entry texts, one after another in UTF-8: a row's fields joined with ", ". One string per entry
// would cost several times the file when an owner has many codes.
class EntryTexts {
public:
    qsizetype size() const { return static_cast<qsizetype>(ends_.size()); }
    QByteArrayView at(qsizetype entry) const {
        const qsizetype begin = entry == 0 ? 0 : ends_[static_cast<size_t>(entry) - 1];
        return QByteArrayView(utf8_).sliced(begin, ends_[static_cast<size_t>(entry)] - begin);
    }
    // Builds the next entry.
    void appendField(QByteArrayView field, bool first) {
        if (!first) {
            utf8_.append(", ");
        }
        utf8_.append(field);
    }
    void endEntry() { ends_.push_back(utf8_.size()); }

private:
    QByteArray utf8_;
    std::vector<qsizetype> ends_;
};

// The QR list of the record screen: the QR codes of one resident (the owner) as read from the
// QR-code file, one entry per code. The view builds cards for the entries in sight only. A tick
// belongs to an entry: it stays while the entry keeps its text, through scrolling and reloads.
class QRRecycleView : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The record screen makes its list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, TickedRole };

    // Loads nothing: the owner of the list decides how a failed first load is answered.
    explicit QRRecycleView(const std::optional<QString>& owner_uuid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(entries_->size()); }

    std::optional<QString> owner_uuid;
    Q_INVOKABLE QString entry_text(int entry) const;
    Q_INVOKABLE bool is_ticked(int entry) const;
    Q_INVOKABLE void set_ticked(int entry, bool ticked);

    // Reads the file under the exclusive lock and lists the owner's codes. A lock that cannot be
    // taken opens the lock dialog, whose retry runs reload(); the list keeps its entries. A file
    // cut off inside a quoted field lists the codes before it and logs that once. Every other
    // failure is thrown, with the entries unchanged. The rows are printed as they are read and
    // not kept: only the owner's rows are, as their entries' texts.
    void load_qr_data();
    // load_qr_data for callers that cannot answer a failure: it is logged and shown in the
    // alert "Fehler"; the list keeps its entries.
    Q_INVOKABLE void reload();
    void update_table();
    void show_retry_dialog();

signals:
    void countChanged();

private:
    // The owner's rows of the last successful load, in file order, as their entries' texts; the
    // entries shown. Shared, as they mostly are the same.
    std::shared_ptr<const EntryTexts> original_data_;
    std::shared_ptr<const EntryTexts> entries_;
    std::vector<char> ticked_;
};

}  // namespace datensatz

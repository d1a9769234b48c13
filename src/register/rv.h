#pragma once

#include "register/residentfile.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <memory>
#include <vector>

namespace residents {

class EditEntryPopup;

// The register list: the resident file's rows in memory, the entries shown (newest first, or a
// search result oldest first), the texts of the seven search fields, the selected row and the
// context menu's action. The view draws only the rows in sight.
class RV : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The register screen makes its list")
    Q_PROPERTY(QStringList columns READ columns CONSTANT)
    Q_PROPERTY(QStringList headers READ headers NOTIFY headersChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selected_row READ selected_row NOTIFY selectionChanged)
    Q_PROPERTY(QStringList search_texts READ search_texts NOTIFY searchTextsChanged)
    Q_PROPERTY(QObject* menu READ menu WRITE setMenu NOTIFY menuChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, SourceRowRole };

    // Reads the resident file once. A failure to create a missing config.ini reaches the caller.
    explicit RV(QObject* parent = nullptr);
    ~RV() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QStringList columns() const { return columns_; }
    QStringList headers() const { return headers_; }
    int count() const {
        return newestFirst_ >= 0 ? newestFirst_ : static_cast<int>(entries_.size());
    }

    // original_data
    qsizetype original_count() const { return table_.rowCount(); }
    Q_INVOKABLE QStringList original_row(int row) const {
        return row >= 0 && row < table_.rowCount() ? table_.row(row) : QStringList();
    }
    // The add dialog's new row, appended as the newest.
    void append_original(const QStringList& row);
    // The row shown at position `entry`, as the list joins it, each field cut to what a label
    // shows (core::displayText).
    Q_INVOKABLE QString entry_text(int entry) const;
    Q_INVOKABLE int entry_source_row(int entry) const;

    Q_INVOKABLE void load_csv_data();
    Q_INVOKABLE void save_to_csv(const QStringList& updated_entry);
    Q_INVOKABLE void update_table();
    Q_INVOKABLE void filter_table();

    QStringList search_texts() const { return searchTexts_; }
    // A search field's text changed: every change runs the whole search.
    Q_INVOKABLE void set_search_text(int column, const QString& text);

    // The selection belongs to a resident (a row of original_data), so it stays with that
    // resident while the entries change or the list scrolls; -1 when nothing is selected.
    int selected_row() const { return selectedRow_; }
    Q_INVOKABLE void select_row(int sourceRow);

    // The context menu, drawn by the view; a row asks the list to open it at the row.
    QObject* menu() const { return menu_; }
    void setMenu(QObject* menu);
    void open_menu(QQuickItem* caller) { emit menu_requested(caller); }

    // The context menu's item. True when the menu should close (the edit dialog opened).
    Q_INVOKABLE bool menu_callback(const QString& text_item);

    // The edit dialog opened last.
    std::unique_ptr<EditEntryPopup> edit_popup;

signals:
    void headersChanged();
    void countChanged();
    void selectionChanged();
    void searchTextsChanged();
    void menuChanged();
    void menu_requested(QQuickItem* caller);
    // The view shows the dialog; it belongs to the view from then on.
    void edit_requested(residents::EditEntryPopup* popup);

private:
    void adopt(ResidentFile&& file);
    // Shows these rows, or (newestFirst >= 0) the first newestFirst rows, the newest first.
    void setEntries(std::vector<int>&& entries, int newestFirst = -1);
    int sourceRow(int entry) const {
        return newestFirst_ >= 0 ? newestFirst_ - 1 - entry : entries_[entry];
    }

    QStringList columns_;
    QStringList headers_;
    ResidentTable table_;
    std::vector<int> entries_;
    int newestFirst_ = -1;
    std::vector<int> spare_;  // the list before, whose memory the next search takes
    QStringList searchTexts_;
    int selectedRow_ = -1;
    QByteArray selectedUuid_;
    QPointer<QObject> menu_;
};

// "Datei" path of the resident file from config.ini; throws when the configuration gave none.
QString residentFilePath();

}  // namespace residents

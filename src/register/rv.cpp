/*
 * Keeps the resident file's rows in memory as a Qt list model and decides which of them the view
 * shows: either every row counted down from the newest, or a search result of source row indices.
 * Loading and saving both go through adopt, which swaps in the file's headers and rows and drops a
 * selection whose row no longer holds the same first field, and then through update_table, which
 * shows every row newest first. Search texts go through filter_table. The context menu's edit
 * action opens a dialog for the selected resident. Errors are logged rather than thrown, except
 * what read_config throws before each try.
 */
#include "register/rv.h"

#include "core/displaytext.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/logtext.h"
#include "register/popups.h"

#include <stdexcept>

namespace residents {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

// Throws std::runtime_error when the configuration names no path, so the caller never reads an
// empty optional.
QString residentFilePath() {
    const std::optional<QString> path = read_config().first;
    if (!path) {
        throw std::runtime_error("config.ini nennt keinen Pfad der Bewohnerdatei");
    }
    return *path;
}

// One empty search text per column, so set_search_text's range check and filter_table's
// searchTexts_[c] cover exactly the columns; the file is loaded at once.
RV::RV(QObject* parent) : QAbstractListModel(parent), columns_(residents::columns()) {
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        searchTexts_.append(QString());
    }
    load_csv_data();
}

RV::~RV() = default;

int RV::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

// Positions outside the shown entries give an empty QVariant; DisplayRole and TextRole both give
// the joined row text.
QVariant RV::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case TextRole:
            return entry_text(index.row());
        case SourceRowRole:
            return sourceRow(index.row());
        default:
            return {};
    }
}

QHash<int, QByteArray> RV::roleNames() const {
    return {{TextRole, "text"}, {SourceRowRole, "source_row"}};
}

// The source row is checked against table_ as well, since adopt replaces table_ and setEntries
// replaces the entries in separate steps.
QString RV::entry_text(int entry) const {
    if (entry < 0 || entry >= count() || sourceRow(entry) >= table_.rowCount()) {
        return {};
    }
    QStringList fields = table_.row(sourceRow(entry));
    for (QString& field : fields) {
        field = core::displayText(field);
    }
    return fields.join(QStringLiteral(", "));
}

// -1 for a position outside the shown list, otherwise the table row it maps to.
int RV::entry_source_row(int entry) const {
    return entry >= 0 && entry < count() ? sourceRow(entry) : -1;
}

// Only table_ grows: count and the shown entries stay as they were until update_table or
// filter_table resets them.
void RV::append_original(const QStringList& row) {
    table_.append(row);
}

void RV::adopt(ResidentFile&& file) {
    // Compared before the move, which leaves file.headers unspecified.
    const bool headersChanged = file.headers != headers_;
    headers_ = std::move(file.headers);
    table_ = std::move(file.rows);
    // Rows are only ever appended, so the selected resident keeps its place unless the file
    // was replaced by another.
    if (selectedRow_ >= 0 && (selectedRow_ >= table_.rowCount() ||
                              table_.firstFieldUtf8(selectedRow_) != selectedUuid_)) {
        selectedRow_ = -1;
        selectedUuid_.clear();
        emit selectionChanged();
    }
    if (headersChanged) {
        emit this->headersChanged();
    }
}

// The old entries_ go to spare_ so filter_table can reuse their memory. A model reset makes the
// view redraw everything, and countChanged fires only when count differs: 5 rows shown newest
// first followed by a search that finds 5 gives no signal.
void RV::setEntries(std::vector<int>&& entries, int newestFirst) {
    const int before = count();
    beginResetModel();
    spare_ = std::move(entries_);
    entries_ = std::move(entries);
    newestFirst_ = newestFirst;
    endResetModel();
    if (before != count()) {
        emit countChanged();
    }
}

// read_config runs outside the try, so whatever it throws reaches the caller, the constructor
// included.
void RV::load_csv_data() {
    const std::optional<QString> path = read_config().first;
    try {
        if (!path) {
            throw std::runtime_error("config.ini nennt keinen Pfad der Bewohnerdatei");
        }
        ResidentFile file = loadFile(*path);
        // Copied before adopt moves the file; a damaged file is still adopted and shown, and the
        // damage is logged afterwards.
        const QString damage = file.error;
        adopt(std::move(file));
        core::console(QStringLiteral("CSV Headers: ") + core::logtext::repr(headers_));
        update_table();
        if (!damage.isEmpty()) {
            core::logError(QStringLiteral("Fehler beim Laden der CSV-Daten: %1").arg(damage));
        }
    } catch (const core::FileLockError& e) {
        core::logError(errorText(e));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der CSV-Daten: %1").arg(errorText(e)));
    }
}

void RV::save_to_csv(const QStringList& updated_entry) {
    const std::optional<QString> path = read_config().first;
    try {
        if (!path) {
            throw std::runtime_error("config.ini nennt keinen Pfad der Bewohnerdatei");
        }
        bool replaced = false;
        ResidentFile file = rewriteRow(*path, updated_entry, &replaced);
        // The file that rewriteRow returns replaces the table, and the list then shows every row
        // newest first, whatever search was active.
        adopt(std::move(file));
        update_table();
    } catch (const core::FileLockError& e) {
        core::logError(errorText(e));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern der CSV-Daten: %1").arg(errorText(e)));
    }
}

void RV::update_table() {
    try {
        // newestFirst equals the row count: with 5 rows, entry 0 maps to row 4 and entry 4 maps to
        // row 0.
        setEntries({}, static_cast<int>(table_.rowCount()));
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Aktualisieren der Tabelle: %1").arg(errorText(e)));
    }
}

void RV::filter_table() {
    try {
        // One case-folded needle per column, in the order of columns_.
        std::vector<QByteArray> needles;
        needles.reserve(columns_.size());
        for (qsizetype c = 0; c < columns_.size(); ++c) {
            if (!headers_.contains(columns_[c])) {
                // The columns are taken in order, each only for the rows that pass the ones
                // before: a column the header lacks fails the search once such a row reaches it.
                std::vector<int> passing;
                table_.search(needles, passing);
                if (!passing.empty()) {
                    throw std::runtime_error(
                        QStringLiteral("die Spalte '%1' fehlt in der Kopfzeile")
                            .arg(columns_[c])
                            .toStdString());
                }
                // No row reached the missing column, so the result is empty.
                setEntries({});
                return;
            }
            needles.push_back(foldCase(searchTexts_[c].toUtf8()));
        }
        // table_.search fills the previous list's vector, reusing its memory.
        std::vector<int> found = std::move(spare_);
        table_.search(needles, found);
        setEntries(std::move(found));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Filtern der Tabelle: %1").arg(errorText(e)));
    }
}

void RV::set_search_text(int column, const QString& text) {
    // An unknown column or an unchanged text neither signals nor searches again.
    if (column < 0 || column >= searchTexts_.size() || searchTexts_[column] == text) {
        return;
    }
    searchTexts_[column] = text;
    emit searchTextsChanged();
    filter_table();
}

void RV::setMenu(QObject* menu) {
    if (menu != menu_) {
        menu_ = menu;
        emit menuChanged();
    }
}

void RV::select_row(int sourceRow) {
    // A row outside the table is ignored and the selection stays as it was.
    if (sourceRow < 0 || sourceRow >= table_.rowCount()) {
        return;
    }
    selectedRow_ = sourceRow;
    // The first field is kept so that adopt can tell whether the row still holds the same resident
    // after a reload.
    selectedUuid_ = table_.firstFieldUtf8(sourceRow);
    emit selectionChanged();
}

bool RV::menu_callback(const QString& text_item) {
    try {
        // Any other menu item, or having no selection, leaves the menu open.
        if (text_item != QStringLiteral("Bearbeiten") || selectedRow_ < 0) {
            return false;
        }
        // The resident is found by the UUID that the selected row shows, as the row hands it on.
        const QString uuid = table_.joined(selectedRow_).section(QLatin1Char(','), 0, 0).trimmed();
        const QByteArray key = uuid.toUtf8();
        // The first row whose first field matches wins; when none matches, nothing opens and false
        // is returned.
        for (qsizetype r = 0; r < table_.rowCount(); ++r) {
            if (table_.fieldCount(r) > 0 && table_.firstFieldUtf8(r) == key) {
                // The new dialog is built before the old one is retired, so a throw here leaves
                // edit_popup untouched.
                auto popup = std::make_unique<EditEntryPopup>(this, table_.row(r));
                retireDialog(edit_popup);
                edit_popup = std::move(popup);
                // Emitted before open, so the view has the dialog before it shows.
                emit edit_requested(edit_popup.get());
                edit_popup->open();
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Menü-Callback: %1").arg(errorText(e)));
        return false;
    }
}

}  // namespace residents

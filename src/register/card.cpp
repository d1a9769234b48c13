/*
 * Turns presses on register rows into list actions and keeps each row's look in step with its text
 * and selection. A press is scaled to fractions of the window and passed to one shared DoubleTap,
 * then on_touch_down acts by button: left selects the row in the RV, right opens the RV's menu for
 * this card, and a double click first loads the resident whose UUID leads the text and switches
 * the shared screen manager to "datensatz_screen". Setting the text rebuilds the labels, setting
 * the selection recolours the background, and the handlers log their errors instead of throwing
 * them.
 */
#include "register/card.h"

#include "core/errorlog.h"
#include "register/residentfile.h"
#include "register/rv.h"
#include "sharedscreen/sharedscreenmanager.h"

#include <QDebug>
#include <QLineF>
#include <QMouseEvent>
#include <QQuickWindow>

#include <stdexcept>

namespace residents {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString describe(const QObject* object) {
    QString text;
    QDebug(&text).nospace() << object;
    return text;
}

}  // namespace

// The check that the timestamp is not earlier keeps the unsigned difference from wrapping.
// Example: a first press at (0.50, 0.50), t = 1000, and a second at (0.51, 0.50), t = 1200, give
// 200 ≤ 250 and a distance of 0.01 ≤ 0.02, so true.
bool DoubleTap::press(Qt::MouseButton button, QPointF at, quint64 timestamp) {
    const bool second = first_ && first_->button == button && timestamp >= first_->timestamp &&
                        timestamp - first_->timestamp <= kIntervalMs &&
                        QLineF(first_->at, at).length() <= kDistance;
    // Only a press that is no second press replaces the stored first press, whatever its button.
    if (!second) {
        first_ = Press{button, at, timestamp};
    }
    return second;
}

Card::Card(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
}

void Card::mousePressEvent(QMouseEvent* event) {
    // One detector for the whole window: the second press may land on another row object.
    static DoubleTap doubleTap;
    QPointF at = event->scenePosition();
    // Scaled coordinates make kDistance a share of the window: in an 800 × 600 window, 0.02 is 16
    // px across and 12 px down. A missing or zero-sized window leaves scene pixels.
    if (window() != nullptr && window()->width() > 0 && window()->height() > 0) {
        at = QPointF(at.x() / window()->width(), at.y() / window()->height());
    }
    const bool second = doubleTap.press(event->button(), at, event->timestamp());
    // The item-local position, not the scaled one, because the menu opens relative to this row.
    pressPos_ = event->position();
    emit pressPosChanged();
    // The constructor accepts only three buttons, so any other than left or right is the middle
    // one.
    const QString button = event->button() == Qt::LeftButton    ? QStringLiteral("left")
                           : event->button() == Qt::RightButton ? QStringLiteral("right")
                                                                : QStringLiteral("middle");
    on_touch_down(button, second);
    event->ignore();
}

void Card::setText(const QString& text) {
    // Equal text returns early, so the labels are not rebuilt and no signal fires.
    if (text == text_) {
        return;
    }
    text_ = text;
    on_text(text_);
    emit textChanged();
}

void Card::setIndex(int index) {
    if (index != index_) {
        index_ = index;
        emit indexChanged();
    }
}

void Card::setSourceRow(int row) {
    if (row != sourceRow_) {
        sourceRow_ = row;
        emit sourceRowChanged();
    }
}

void Card::setSelected(bool selected) {
    if (selected == selected_) {
        return;
    }
    selected_ = selected;
    on_is_selected(selected_);
    emit isSelectedChanged();
}

void Card::setRv(RV* rv) {
    if (rv != rv_) {
        rv_ = rv;
        emit rvChanged();
    }
}

void Card::on_text(const QString& value) {
    try {
        // A plain split: a value holding a comma becomes two labels.
        QStringList parts = value.split(QLatin1Char(','));
        // The first field is the UUID. Example: "abc, Herr, Anna" gives ["Herr", "Anna"]; an empty
        // text splits into one empty part and leaves no labels.
        parts.removeFirst();
        for (QString& part : parts) {
            part = part.trimmed();
        }
        labels_ = parts;
        emit labelsChanged();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler bei der Textverarbeitung in Card: %1").arg(errorText(e)));
    }
}

void Card::on_is_selected(bool value) {
    try {
        // Called only on a real change, since setSelected returns early on an equal value.
        bgColor_ = value ? QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1) : QColor::fromRgbF(1, 1, 1, 1);
        emit bgColorChanged();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Ändern der Selektion in Card: %1").arg(errorText(e)));
    }
}

std::optional<QString> Card::get_selected_data_uuid() const {
    try {
        return text_.section(QLatin1Char(','), 0, 0).trimmed();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Abrufen der ausgewählten UUID: %1").arg(errorText(e)));
        return std::nullopt;
    }
}

// The record is read fresh from the resident file by the UUID; a UUID that matches no row yields
// an empty map.
void Card::open_record() {
    core::console(QStringLiteral("Doppelklick erkannt, öffne DatensatzScreen."));
    const std::optional<QString> uuid = get_selected_data_uuid();
    const QString path = residentFilePath();
    const ResidentMap details = readResident(path, uuid);
    SharedScreenManager& sm = sharedscreen::shared_sm();
    Screen* screen = sm.get_screen(QStringLiteral("datensatz_screen"));
    // The details go in before the switch, so the screen shows them on entry; a failed call throws
    // before setCurrent, leaving the current screen in place.
    if (!QMetaObject::invokeMethod(screen, "update_details", Qt::DirectConnection,
                                   Q_ARG(residents::ResidentMap, details))) {
        throw std::runtime_error("der Datensatz-Bildschirm nimmt keine Bewohnerdaten an");
    }
    core::console(QStringLiteral("Datensatz: ") + details.toDisplayString());
    core::console(QStringLiteral("Aktueller Bildschirm vor dem Wechsel: ") + sm.current());
    sm.setCurrent(QStringLiteral("datensatz_screen"));
    core::console(QStringLiteral("Aktueller Bildschirm nach dem Wechsel: ") + sm.current());
}

void Card::on_touch_down(const QString& button, bool is_double_tap) {
    try {
        // A double click opens the record and then still runs the button's action, so a left
        // double click also selects the row. If open_record throws, the catch skips that action.
        if (is_double_tap) {
            open_record();
        }
        if (button == QStringLiteral("right")) {
            core::console(QStringLiteral("Rechtsklick erkannt, öffne Menü."));
            // rv_ is a QPointer, so it is null once the list object is destroyed, as well as
            // before it is set.
            if (rv_ == nullptr) {
                throw std::runtime_error("die Zeile gehört zu keiner Liste");
            }
            core::console(QStringLiteral("self.rv ist ") + describe(rv_));
            core::console(QStringLiteral("self.rv.menu ist ") + describe(rv_->menu()));
            rv_->open_menu(this);
        } else if (button == QStringLiteral("left")) {
            if (rv_ == nullptr) {
                throw std::runtime_error("die Zeile gehört zu keiner Liste");
            }
            // sourceRow_, not index_, names the row; it is -1 until set.
            rv_->select_row(sourceRow_);
        }
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler bei on_touch_down in Card: %1").arg(errorText(e)));
    }
}

}  // namespace residents

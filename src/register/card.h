#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include "register/rv.h"

#include <optional>

namespace residents {

// Tells the second press of a double click: the same button pressed again at most 250 ms after
// the first press, no farther from it than 2 % of the window's width and height. A press that
// completed a double click starts none of its own.
class DoubleTap {
public:
    static constexpr quint64 kIntervalMs = 250;
    static constexpr double kDistance = 0.02;

    // `at`: the press in window coordinates scaled to 0..1; `timestamp`: the input event's, in ms.
    bool press(Qt::MouseButton button, QPointF at, quint64 timestamp);

private:
    struct Press {
        Qt::MouseButton button;
        QPointF at;
        quint64 timestamp;
    };
    std::optional<Press> first_;
};

// The row view of the register list: one label per field after the UUID, grey while its
// resident is selected. Left click selects, right click opens the list's menu at the row, a
// double click opens the resident's record. QML draws it as `Card`.
class Card : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CardItem)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(int source_row READ sourceRow WRITE setSourceRow NOTIFY sourceRowChanged)
    Q_PROPERTY(QColor bg_color READ bgColor NOTIFY bgColorChanged)
    Q_PROPERTY(bool is_selected READ isSelected WRITE setSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(residents::RV* rv READ rv WRITE setRv NOTIFY rvChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY labelsChanged)
    // Where the last press hit the row; the context menu opens there.
    Q_PROPERTY(QPointF press_pos READ pressPos NOTIFY pressPosChanged)

public:
    explicit Card(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int index() const { return index_; }
    void setIndex(int index);
    int sourceRow() const { return sourceRow_; }
    void setSourceRow(int row);
    QColor bgColor() const { return bgColor_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    RV* rv() const { return rv_; }
    void setRv(RV* rv);
    QStringList labels() const { return labels_; }
    QPointF pressPos() const { return pressPos_; }

    void on_text(const QString& value);
    void on_is_selected(bool value);
    // The text before the first comma, trimmed; nothing after an error.
    std::optional<QString> get_selected_data_uuid() const;

    // A press on the row. `button` is "left", "right" or another name.
    void on_touch_down(const QString& button, bool is_double_tap);

signals:
    void textChanged();
    void indexChanged();
    void sourceRowChanged();
    void bgColorChanged();
    void isSelectedChanged();
    void rvChanged();
    void labelsChanged();
    void pressPosChanged();

protected:
    // The row acts on a press and leaves it unaccepted, so the list below still scrolls.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void open_record();

    QString text_;
    int index_ = 0;
    int sourceRow_ = -1;
    QColor bgColor_ = QColor::fromRgbF(1, 1, 1, 1);
    bool selected_ = false;
    QPointer<RV> rv_;
    QStringList labels_;
    QPointF pressPos_;
};

}  // namespace residents

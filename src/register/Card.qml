import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// One resident in the register list. The presses are the row's own (CardItem).
CardItem {
    id: card
    required property var model

    objectName: "card_" + card.index
    text: card.model.text
    index: card.model.index
    source_row: card.model.source_row
    is_selected: card.rv !== null && card.source_row >= 0 && card.rv.selected_row === card.source_row

    Rectangle {
        anchors.fill: parent
        color: card.bg_color
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Repeater {
            model: card.labels
            delegate: Label {
                required property string modelData
                required property int index
                objectName: "card_label_" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Equal shares whatever the text's length.
                Layout.preferredWidth: 1
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Material.foreground
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// One resident in the register list.
CardItem {
    id: card
    required property var model
    // Where the last press hit the row; the context menu opens there.
    property real pressX: 0
    property real pressY: 0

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
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Equal shares whatever the text's length.
                Layout.preferredWidth: 1
                text: modelData
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Material.foreground
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        // Any button's double click opens the record; only left and right act on a single press.
        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
        function buttonName(button) {
            return button === Qt.LeftButton ? "left" : button === Qt.RightButton ? "right" : "middle"
        }
        onPressed: mouse => {
            card.pressX = mouse.x
            card.pressY = mouse.y
            card.on_touch_down(buttonName(mouse.button), false)
        }
        onDoubleClicked: mouse => card.on_touch_down(buttonName(mouse.button), true)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// One QR code of the record screen's list.
QRCardItem {
    id: card
    required property var model
    required property int index
    property QtObject rv

    objectName: "qrcard_" + card.index
    text: card.model.text
    checked: card.model.ticked

    readonly property int fontSize: 13

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.95, 0.95, 0.95, 1)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 35

        CheckBox {
            objectName: "qrcard_check"
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            padding: 0
            checked: card.checked
            // The tick is the entry's: the box only shows it and asks the list to change it.
            onToggled: {
                if (card.rv)
                    card.rv.set_ticked(card.index, checked)
                checked = Qt.binding(() => card.checked)
            }
        }

        QrCodeImage {
            objectName: "qrcard_image"
            visible: card.has_image
            code: card.code
            Layout.preferredWidth: 100
            Layout.preferredHeight: 100
        }

        WordWrapLabel {
            objectName: "qrcard_code"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            value: card.shown_code
            verticalAlignment: Text.AlignVCenter
            fullPixelSize: card.fontSize
            color: Material.foreground
        }

        Repeater {
            model: card.shown_labels
            delegate: WordWrapLabel {
                required property string modelData
                required property int index
                objectName: "qrcard_label_" + index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                value: modelData
                verticalAlignment: Text.AlignVCenter
                fullPixelSize: card.fontSize
                color: Material.foreground
            }
        }

        ToolButton {
            objectName: "qrcard_pencil"
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            padding: 0
            contentItem: MdIcon {
                name: "pencil-outline"
                size: 24
            }
            onReleased: card.open_edit_dialog()
        }
    }
}

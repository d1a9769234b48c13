import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// "Abholer bearbeiten": only its buttons close it.
ModelDialog {
    id: root
    objectName: "collector_dialog"
    title: "Abholer bearbeiten"
    width: Math.max(implicitWidth, 360)
    closePolicy: Popup.NoAutoClose

    Item {
        implicitWidth: 320
        implicitHeight: 64

        HintTextField {
            id: field
            objectName: "collector_field"
            hint: "Name des Abholers"
            focus: true
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            Component.onCompleted: text = root.dialog.text
            onTextChanged: root.dialog.text = text
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "collector_cancel"
            text: "Abbrechen"
            flat: true
            Material.foreground: Material.primary
            onReleased: root.close()
        }
        Button {
            objectName: "collector_save"
            text: "Speichern"
            Material.background: Qt.rgba(0, 0.588, 0.533, 1)
            Material.foreground: "white"
            onReleased: root.act(() => root.dialog.saveRequested())
        }
    }
}

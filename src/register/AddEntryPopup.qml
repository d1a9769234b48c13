import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

ModelDialog {
    id: root
    objectName: "add_entry_popup"
    title: "Neuen Datensatz hinzufügen"

    // The content box: 400 × 470 with 20 inside; the fields keep their 40 and leave the rest
    // below them empty.
    Item {
        implicitWidth: 400
        implicitHeight: 470

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            Repeater {
                model: root.dialog.columns
                delegate: RegisterField {
                    required property string modelData
                    required property int index
                    objectName: "add_" + modelData
                    hint: "Geben Sie " + modelData + " ein"
                    // Typing can start at once; Tab moves on through the fields.
                    focus: index === 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    Component.onCompleted: text = root.dialog.texts[index]
                    onTextChanged: root.dialog.set_text(index, text)
                    onAccepted: root.act(() => root.dialog.save_entry())
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "add_cancel"
            text: "Abbrechen"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onReleased: root.dialog.dismiss_dialog()
        }
        Button {
            objectName: "add_save"
            text: "Speichern"
            Material.background: Qt.rgba(0, 0.588, 0.533, 1)
            Material.foreground: "white"
            implicitHeight: 40
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onPressed: root.act(() => root.dialog.save_entry())
        }
    }
}

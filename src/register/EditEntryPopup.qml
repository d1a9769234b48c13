import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

ModelDialog {
    id: root
    objectName: "edit_entry_popup"
    title: "Datensatz bearbeiten"

    // The content box: 400 × 420 with 20 inside.
    Item {
        implicitWidth: 400
        implicitHeight: 420

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            Repeater {
                model: root.dialog.columns
                delegate: RegisterField {
                    id: field
                    required property string modelData
                    required property int index
                    objectName: "edit_" + modelData
                    hint: "Geben Sie " + modelData + " ein"
                    focus: index === 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    Component.onCompleted: text = root.dialog.texts[index]
                    onTextChanged: root.dialog.set_text(index, text)
                    onAccepted: root.act(() => root.dialog.save_entry())
                    // The Tab key writes into the field here, unlike in the add dialog.
                    Keys.onTabPressed: field.insert(field.cursorPosition, "\t")
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "edit_cancel"
            text: "Abbrechen"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onReleased: root.dialog.dismiss_dialog()
        }
        Button {
            objectName: "edit_save"
            text: "Speichern"
            Material.background: Qt.rgba(0, 0, 1, 1)
            Material.foreground: "white"
            implicitHeight: 40
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onPressed: root.act(() => root.dialog.save_entry())
        }
    }
}

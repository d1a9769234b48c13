import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// "Optionen auswählen": the resident in person or a named other collector. Only its buttons
// close it.
ModelDialog {
    id: root
    objectName: "create_dialog"
    title: "Optionen auswählen"
    closePolicy: Popup.NoAutoClose

    // One option row: the box shows the model's state and reports the user's toggles.
    component OptionRow: RowLayout {
        id: optionRow
        property int option
        property bool ticked
        property alias text: optionLabel.text
        spacing: 10
        Layout.fillWidth: true
        Layout.preferredHeight: 48

        CheckBox {
            objectName: "option" + optionRow.option
            padding: 0
            checked: optionRow.ticked
            onToggled: {
                root.dialog.on_checkbox_active(optionRow.option, checked)
                checked = Qt.binding(() => optionRow.ticked)
            }
        }
        Label {
            id: optionLabel
            Layout.fillWidth: true
            font.pixelSize: 16
        }
    }

    // The content box: 400 × 200 with 20 inside.
    Item {
        objectName: "dialog_content"
        implicitWidth: 400
        implicitHeight: 200

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            OptionRow {
                option: 1
                ticked: root.dialog.option1
                text: "Anwohner persönlich"
            }
            OptionRow {
                option: 2
                ticked: root.dialog.option2
                text: "Alternativer Abholer"
            }
            HintTextField {
                objectName: "name_field"
                hint: "Name des alternativen Abholers"
                enabled: root.dialog.name_enabled
                Layout.fillWidth: true
                Component.onCompleted: text = root.dialog.name_field
                onTextChanged: root.dialog.set_name(text)
                onEnabledChanged: {
                    if (enabled)
                        forceActiveFocus()
                }
                onAccepted: root.act(() => root.dialog.handle_qr_code_creation())
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "create_cancel"
            text: "Abbrechen"
            flat: true
            Material.foreground: Material.primary
            onReleased: root.close()
        }
        Button {
            objectName: "create_confirm"
            text: "Erstellen"
            Material.background: Qt.rgba(0, 0.588, 0.533, 1)
            Material.foreground: "white"
            onReleased: root.act(() => root.dialog.handle_qr_code_creation())
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// "PDF Optionen": every row builds and delivers the certificate; only "Abbrechen" closes it.
ModelDialog {
    id: root
    objectName: "pdf_options_dialog"
    title: "PDF Optionen"
    width: Math.max(implicitWidth, 320)
    closePolicy: Popup.NoAutoClose

    component OptionRow: ItemDelegate {
        id: row
        property string iconName
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 32
            MdIcon {
                name: row.iconName
            }
            Label {
                text: row.text
                Layout.fillWidth: true
            }
        }
    }

    ColumnLayout {
        spacing: 0
        width: parent ? parent.width : implicitWidth

        OptionRow {
            objectName: "pdf_print"
            text: "Drucken"
            iconName: "printer"
            onReleased: root.act(() => root.dialog.print_pdf())
        }
        OptionRow {
            objectName: "pdf_email"
            text: "E-Mail senden"
            iconName: "email"
            onReleased: root.act(() => root.dialog.email_pdf())
        }
        OptionRow {
            objectName: "pdf_save"
            text: "Speichern"
            iconName: "file-download"
            onReleased: root.act(() => root.dialog.save_pdf())
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "pdf_cancel"
            text: "Abbrechen"
            flat: true
            Material.foreground: Material.primary
            onReleased: root.close()
        }
    }
}

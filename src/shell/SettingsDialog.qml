import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

ModelDialog {
    id: root
    objectName: "settings_dialog"
    title: "Einstellungen"
    width: 450

    // The box: 400 x 430, the fields stacked from the top.
    Item {
        implicitWidth: 400
        implicitHeight: 430

        Column {
            padding: 10
            spacing: 10

            Repeater {
                model: [
                    { id: "api_url_field", hint: "API URL", key: "api_url" },
                    { id: "http_proxy_field", hint: "HTTP Proxy", key: "http_proxy" },
                    { id: "https_proxy_field", hint: "HTTPS Proxy", key: "https_proxy" },
                    { id: "path_database_field", hint: "Datenbank Pfad (csv)", key: "path_database" },
                    { id: "path_qrcodes_field", hint: "QRCodes Pfad (csv)", key: "path_qrcodes" },
                    { id: "update_status_file_field", hint: "Update-Status (txt)", key: "update_status_file" }
                ]
                delegate: HintTextField {
                    required property var modelData
                    objectName: modelData.id
                    width: 380
                    height: 40
                    hint: modelData.hint
                    // The model may go before its view when the application ends.
                    text: root.dialog ? root.dialog[modelData.key] : ""
                    onTextChanged: {
                        if (root.dialog)
                            root.dialog[modelData.key] = text
                    }
                }
            }
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "settings_cancel"
            text: "Abbrechen"
            flat: true
            Material.foreground: Material.primary
            onReleased: root.close()
        }
        Button {
            objectName: "settings_save"
            text: "Speichern"
            highlighted: true
            // 40 drawn, plus the style's insets around the background.
            implicitHeight: 40 + topInset + bottomInset
            onReleased: root.act(() => root.dialog.save_settings())
        }
    }
}

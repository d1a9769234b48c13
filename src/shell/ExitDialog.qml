import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

ModelDialog {
    id: root
    objectName: "exit_dialog"
    title: "Anwendung beenden?"

    Label {
        text: "Möchten Sie die Anwendung wirklich beenden?"
    }

    footer: DialogFooter {
        Button {
            objectName: "exit_stay"
            text: "Abbrechen"
            flat: true
            Material.foreground: Material.primary
            onReleased: root.close()
        }
        Button {
            objectName: "exit_quit"
            text: "Beenden"
            highlighted: true
            onReleased: root.act(() => root.dialog.quit())
        }
    }
}

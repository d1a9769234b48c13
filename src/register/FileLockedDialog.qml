import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// "Datei gesperrt": a tap outside closes it like "Abbrechen".
ModelDialog {
    id: root
    objectName: "file_locked_dialog"
    title: root.dialog.title
    width: Overlay.overlay ? Overlay.overlay.width * 0.4 : 400

    onAboutToShow: retryButton.forceActiveFocus()

    contentItem: MessageText {
        text: root.dialog.text
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "locked_cancel"
            text: "Abbrechen"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onReleased: root.close()
        }
        Button {
            id: retryButton
            objectName: "locked_retry"
            text: "Erneut versuchen"
            flat: true
            // The record screen's lock dialog has a plain flat button here.
            readonly property bool plain: root.dialog.plainRetry === true
            Material.background: plain ? "transparent" : Qt.rgba(0, 0.588, 0.533, 1)
            Material.foreground: plain ? root.Material.accent : "white"
            // Enter tries again; Esc closes like "Abbrechen".
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onReleased: root.act(() => root.dialog.retry())
            Keys.onReturnPressed: root.act(() => root.dialog.retry())
            Keys.onEnterPressed: root.act(() => root.dialog.retry())
        }
    }
}

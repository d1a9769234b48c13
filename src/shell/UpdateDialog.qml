import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// Offers a newer release over the sign-in screen; both buttons keep the theme's colours.
ModelDialog {
    id: root
    objectName: "update_dialog"
    title: "Update verfügbar"
    width: Math.min(560, Overlay.overlay ? Overlay.overlay.width - 48 : 560)

    Label {
        objectName: "update_text"
        width: root.availableWidth
        // The model may go before its view when the application ends.
        text: root.dialog ? root.dialog.text : ""
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "update_cancel"
            text: "ABBRECHEN"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onReleased: root.close()
        }
        Button {
            objectName: "update_start"
            text: "UPDATE"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onReleased: root.dialog.update()
        }
    }
}

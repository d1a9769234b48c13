import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// "Fehlende Daten": only its button closes it.
ModelDialog {
    id: root
    objectName: "missing_data_alert"
    title: root.dialog.title
    width: Overlay.overlay ? Overlay.overlay.width * 0.4 : 400
    closePolicy: Popup.NoAutoClose

    onAboutToShow: okButton.forceActiveFocus()

    contentItem: MessageText {
        label.objectName: "missing_data_text"
        text: root.dialog.text
    }

    footer: DialogButtonBox {
        Button {
            id: okButton
            objectName: "alert_ok"
            text: "OK"
            flat: true
            // Space or Enter answers the alert.
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onReleased: root.close()
            Keys.onReturnPressed: root.close()
            Keys.onEnterPressed: root.close()
        }
    }
}

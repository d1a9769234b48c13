import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// Offers a newer release over the sign-in screen; both buttons keep the theme's colours.
// Keyboard: UPDATE has the focus, Tab moves between the two buttons, Enter or Space presses the
// focused one, Escape closes the dialog like "ABBRECHEN".
ModelDialog {
    id: root
    objectName: "update_dialog"
    title: "Update verfügbar"
    width: Math.min(560, Overlay.overlay ? Overlay.overlay.width - 48 : 560)
    focus: true

    function cancel() {
        root.close()
    }

    function startUpdate() {
        root.act(() => root.dialog.update())
    }

    // The start puts the caret into the sign-in form after this dialog has opened: while the
    // dialog is up, keys must not reach the form behind it. Other popups may take the keys.
    property bool holdsKeys: false
    onAboutToShow: holdsKeys = true
    onAboutToHide: holdsKeys = false

    function keepKeys() {
        const focused = message.Window.activeFocusItem
        if (!root.holdsKeys || focused === null || root.activeFocus)
            return
        for (let item = focused; item; item = item.parent) {
            if (item === root.parent) {
                root.forceActiveFocus(Qt.PopupFocusReason)
                return
            }
        }
    }

    Connections {
        target: message.Window.window
        function onActiveFocusItemChanged() {
            Qt.callLater(root.keepKeys)
        }
    }

    MessageText {
        id: message
        label.objectName: "update_text"
        width: root.availableWidth
        // The model may go before its view when the application ends.
        text: root.dialog ? root.dialog.text : ""
    }

    // Declared order on every platform: a button box would sort by role, and Windows puts
    // the accepting button first.
    footer: DialogFooter {
        Button {
            id: cancelButton
            objectName: "update_cancel"
            text: "ABBRECHEN"
            flat: true
            Material.foreground: Material.primary
            KeyNavigation.tab: startButton
            KeyNavigation.backtab: startButton
            Keys.onReturnPressed: root.cancel()
            Keys.onEnterPressed: root.cancel()
            onReleased: root.cancel()
        }
        Button {
            id: startButton
            objectName: "update_start"
            text: "UPDATE"
            highlighted: true
            focus: true
            KeyNavigation.tab: cancelButton
            KeyNavigation.backtab: cancelButton
            Keys.onReturnPressed: root.startUpdate()
            Keys.onEnterPressed: root.startUpdate()
            onReleased: root.startUpdate()
        }
    }
}

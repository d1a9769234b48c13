import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// Base of every dialog view: modal, centred, tied to its C++ DialogModel.
Dialog {
    id: root
    required property QtObject dialog

    modal: true
    anchors.centerIn: Overlay.overlay
    // A dialog may close while one of its handlers still waits (a slow web API, a busy lock):
    // the view goes only once that handler has returned.
    onClosed: {
        if (root.dialog)
            root.dialog.dismiss()
        DialogHost.destroyView(root, root.dialog)
    }

    // Runs one of the dialog's actions (its "Speichern", Enter in its field) for the press being
    // handled: a press the user means runs it once. Once the dialog has been closed nothing runs,
    // though its view may still be fading out under the pointer; and the rest of the press's
    // double click is not delivered, so it neither runs the action again on a dialog that stays
    // open nor closes one that the action opened.
    function act(action) {
        if (root.dialog && root.dialog.isOpen) {
            DialogHost.startAction()
            action()
        }
    }

    Connections {
        target: root.dialog
        function onIsOpenChanged() {
            if (!root.dialog.isOpen)
                root.close()
        }
    }
}

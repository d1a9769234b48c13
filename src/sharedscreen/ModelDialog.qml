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

    Connections {
        target: root.dialog
        function onIsOpenChanged() {
            if (!root.dialog.isOpen)
                root.close()
        }
    }
}

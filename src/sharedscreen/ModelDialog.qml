import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Base of every dialog view: modal, centred, tied to its C++ DialogModel.
Dialog {
    id: root
    required property QtObject dialog

    modal: true
    anchors.centerIn: Overlay.overlay
    onClosed: {
        if (root.dialog)
            root.dialog.dismiss()
        root.destroy()
    }

    Connections {
        target: root.dialog
        function onIsOpenChanged() {
            if (!root.dialog.isOpen)
                root.close()
        }
    }
}

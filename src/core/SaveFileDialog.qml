import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// The save-as dialog where the system offers none of its own. "Speichern" can be clicked as soon
// as a name is typed; the name may also be a full path, which is then taken as it is.
Dialog {
    id: root
    objectName: "save_file_dialog"

    // Set by the platform layer before the dialog opens.
    property url folder
    property string filterText
    property var globs: []
    // What the user typed or picked: a name inside `folder` or a full path.
    property alias fileName: nameField.text

    title: "Speichern unter"
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Overlay.overlay ? Math.min(Overlay.overlay.width - 32, 760) : 760
    height: Overlay.overlay ? Math.min(Overlay.overlay.height - 32, 560) : 560

    onOpened: nameField.forceActiveFocus()

    function localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    function save() {
        if (nameField.text.length > 0)
            root.accept()
    }

    FolderListModel {
        id: files
        folder: root.folder
        nameFilters: root.globs
        showDirsFirst: true
        showDotAndDotDot: false
        caseSensitive: false
        sortCaseSensitive: false
    }

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Button {
                objectName: "save_file_up"
                text: "Übergeordneter Ordner"
                flat: true
                highlighted: true
                enabled: root.localPath(root.folder) !== "/"
                onClicked: root.folder = files.parentFolder
            }
            Label {
                objectName: "save_file_folder"
                text: root.localPath(root.folder)
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }

        ListView {
            id: list
            objectName: "save_file_list"
            model: files
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: entry
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                required property var fileSize
                required property date fileModified

                objectName: "save_file_entry_" + fileName
                width: ListView.view.width
                onClicked: {
                    if (fileIsDir)
                        root.folder = fileUrl
                    else
                        nameField.text = fileName
                }

                contentItem: RowLayout {
                    spacing: 16
                    Label {
                        text: entry.fileIsDir ? entry.fileName + "/" : entry.fileName
                        textFormat: Text.PlainText
                        font.bold: entry.fileIsDir
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    Label {
                        text: entry.fileIsDir
                              ? "Ordner"
                              : Qt.locale("de_DE").formattedDataSize(entry.fileSize) + "   "
                                + entry.fileModified.toLocaleString(Qt.locale("de_DE"),
                                                                    "dd.MM.yyyy HH:mm")
                        opacity: 0.6
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "Dieser Ordner enthält keine passenden Dateien."
                opacity: 0.6
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12

            Label {
                text: "Dateiname:"
            }
            TextField {
                id: nameField
                objectName: "save_file_name"
                placeholderText: "Name der Datei oder vollständiger Pfad"
                selectByMouse: true
                Layout.fillWidth: true
                onAccepted: root.save()
            }
            Label {
                text: "Dateityp:"
            }
            Label {
                objectName: "save_file_type"
                text: root.filterText
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "save_file_cancel"
            text: "Abbrechen"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "save_file_accept"
            text: "Speichern"
            flat: true
            enabled: nameField.text.length > 0
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}

import QtQuick
import QtQuick.Controls

// A dialog's message as plain text. Lines break between words, or inside a word that is wider
// than the dialog (a long address, an error page without blanks); a message taller than most of
// the window scrolls, so that the dialog and its buttons stay in the window.
ScrollView {
    id: root
    property alias text: message.text
    // For a name or a look of the text's own: `label.objectName: "..."`.
    property alias label: message

    implicitWidth: message.implicitWidth
    implicitHeight: Math.min(message.implicitHeight,
                             root.Window.height > 0 ? root.Window.height * 0.6
                                                    : message.implicitHeight)
    contentWidth: availableWidth
    contentHeight: message.height
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    Label {
        id: message
        width: root.availableWidth
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
}

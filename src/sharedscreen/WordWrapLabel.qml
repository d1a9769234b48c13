import QtQuick
import QtQuick.Controls

// A label for a column of a card or list: its text breaks between words only, and after a
// hyphen as in print ("Übelacker-" / "Strauß", a code's "c0de0000-" / "0000-…"), never inside a
// word. A piece of a word wider than the column stands on a line of its own, cut with "…" (to
// nothing when not even "…" fits); text beyond `maximumLineCount` lines ends in "…" as well. A
// column that a layout leaves no width at all draws nothing. Set `value`; `text` is what is
// drawn of it.
Label {
    id: root

    property string value

    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    elide: Text.ElideRight
    clip: true
    text: fitted(value, width - leftPadding - rightPadding)

    // A word is what lies between blanks (a no-break space belongs to it); a hyphen ends a
    // piece of it, and a zero-width space after it lets the line break there also before a
    // digit, where Qt would not. Without any width the words stay whole: a label whose width
    // follows its text would otherwise never grow. Qt's word wrap also breaks after a slash or
    // other punctuation ("km/" / "h"); a word joiner there keeps the piece together.
    function fitted(value, room) {
        return value.replace(/(?:\S|[\u00a0\u2007\u202f])+/g, word => {
            return word.match(/[^-]*-|[^-]+/g).map(piece => {
                const shown = room > 0 && metrics.advanceWidth(piece) > room
                            ? metrics.elidedText(piece, Qt.ElideRight, room) : piece
                return shown.replace(/([!-,.-\/:-@\[-`{-~\u00a1-\u00bf\u2010-\u205e])(?=\S)/g,
                                     "$1\u2060")
            }).join("\u200b")
        })
    }

    FontMetrics {
        id: metrics
        font: root.font
    }
}

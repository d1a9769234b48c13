import QtQuick
import QtQuick.Controls
import Zelvar

// A label for a column of a card or list that shows every character of its text: the text
// breaks between words, and after a hyphen as in print ("Übelacker-" / "Strauß", a code's
// "c0de0000-" / "0000-…"; a date only where it is wider than the column). A word too wide for
// the column, or more lines than the label's height holds, make the whole text smaller, down to
// `smallestPixelSize` (70 % of `fullPixelSize`); only a word too wide even then is broken inside
// itself, and only lines that outgrow the label's height even then are cut with "…". A column
// that a layout leaves no width at all draws nothing. Set `value`; `text` is what is drawn of it.
Label {
    id: root

    property string value
    required property int fullPixelSize
    readonly property int smallestPixelSize: Math.round(fullPixelSize * 0.7)

    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    elide: Text.ElideRight
    clip: true
    text: breakable(value, width - leftPadding - rightPadding)
    font.pixelSize: TextFit.pixelSize(text, full.font, smallestPixelSize,
                                      width - leftPadding - rightPadding,
                                      height - topPadding - bottomPadding,
                                      renderType !== Text.NativeRendering)

    // A word is what lies between blanks (a no-break space belongs to it). In a word too wide
    // for the column a hyphen ends a piece of it, and a zero-width space after it lets the line
    // break there also before a digit, where Qt would not; a word that fits ("2024-03-01")
    // stays whole. Qt's word wrap also breaks after a slash or other punctuation ("km/" / "h");
    // a word joiner there keeps the piece together.
    function breakable(value, room) {
        return value.replace(/(?:\S|[\u00a0\u2007\u202f])+/g, word => {
            return word.match(/[^-]*-|[^-]+/g).map(piece => {
                return piece.replace(/([!-,.-\/:-@\[-`{-~\u00a1-\u00bf\u2010-\u205e])(?=\S)/g,
                                     "$1\u2060")
            }).join(full.advanceWidth(word) > room ? "\u200b" : "")
        })
    }

    // The label's font at its full size, bound apart from it: the size fitted from it is
    // written into the label's font, which would otherwise feed back into the fitting.
    FontMetrics {
        id: full
        font.family: root.font.family
        font.weight: root.font.weight
        font.italic: root.font.italic
        font.letterSpacing: root.font.letterSpacing
        font.wordSpacing: root.font.wordSpacing
        font.pixelSize: root.fullPixelSize
    }
}

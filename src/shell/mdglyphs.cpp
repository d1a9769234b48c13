/*
 * Maps icon names to their code points in the icon font and registers that font from the resources
 * on first use. QML takes the family for its font and the glyph text for a name. glyph and names
 * share one table, built on its first access.
 */
#include "shell/mdglyphs.h"

#include <QFontDatabase>
#include <QHash>
#include <QtGlobal>

namespace shell {

namespace {

// Code points from the package's css/materialdesignicons.css (@mdi/font 7.4.47).
const QHash<QString, char32_t>& table() {
    // A function-local static, built on the first call; C++ makes that initialisation thread-safe.
    static const QHash<QString, char32_t> codes{
        {QStringLiteral("account"), 0xF0004},      {QStringLiteral("account-group"), 0xF0849},
        {QStringLiteral("account-plus"), 0xF0014}, {QStringLiteral("arrow-left"), 0xF004D},
        {QStringLiteral("chart-bar"), 0xF0128},    {QStringLiteral("chart-box"), 0xF154D},
        {QStringLiteral("check"), 0xF012C},        {QStringLiteral("close"), 0xF0156},
        {QStringLiteral("cog-box"), 0xF0494},      {QStringLiteral("content-save"), 0xF0193},
        {QStringLiteral("email"), 0xF01EE},        {QStringLiteral("eye"), 0xF0208},
        {QStringLiteral("eye-off"), 0xF0209},      {QStringLiteral("file-download"), 0xF0965},
        {QStringLiteral("file-pdf-box"), 0xF0226}, {QStringLiteral("finance"), 0xF081F},
        {QStringLiteral("home"), 0xF02DC},         {QStringLiteral("lock"), 0xF033E},
        {QStringLiteral("logout"), 0xF0343},       {QStringLiteral("magnify"), 0xF0349},
        {QStringLiteral("pencil"), 0xF03EB},       {QStringLiteral("pencil-outline"), 0xF0CB6},
        {QStringLiteral("plus"), 0xF0415},         {QStringLiteral("plus-circle-outline"), 0xF0419},
        {QStringLiteral("printer"), 0xF042A},      {QStringLiteral("qrcode"), 0xF0432},
        {QStringLiteral("qrcode-plus"), 0xF118B},  {QStringLiteral("refresh"), 0xF0450},
    };
    return codes;
}

}  // namespace

QString MdGlyphs::family() {
    // Registered once; a failure (no GUI application yet) is tried again on the next call.
    static QString registered;
    // An empty value means either not yet tried or failed; a failure returns before storing
    // anything, which is what makes the next call try again.
    if (registered.isEmpty()) {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/fonts/materialdesignicons-webfont.ttf"));
        // A failed addApplicationFont gives id -1, whose family list is empty, so this one check
        // covers both a missing resource and a rejected font.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qWarning("the icon font could not be loaded");
            return {};
        }
        // Only the first family of the font file is kept.
        registered = families.constFirst();
    }
    return registered;
}

QString MdGlyphs::glyph(const QString& name) {
    const auto it = table().constFind(name);
    if (it == table().constEnd()) {
        qWarning("no icon named %s", qPrintable(name));
        return {};
    }
    // Every code in the table lies above 0xFFFF, so the returned text is a surrogate pair of
    // length 2.
    const char32_t code = it.value();
    return QString::fromUcs4(&code, 1);
}

QStringList MdGlyphs::names() {
    // QHash keys come in no fixed order.
    return table().keys();
}

}  // namespace shell

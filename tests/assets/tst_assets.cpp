/*
 * Checks the application's bundled assets: the icon font behind shell::MdGlyphs, the MdIcon QML
 * type that draws those glyphs, the four certificate font faces and two images. The icon font is
 * read from the Qt resource, while the certificate faces and the images are read from the source
 * tree named by ZELVAR_SOURCE_DIR, so that variable must be set when the tests run. Each test
 * stands alone; the data-driven ones take their file and expected properties from the rows of
 * their _data slot.
 */
#include "shell/mdglyphs.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRawFont>
#include <QTest>

#include <memory>

// Registers the Zelvar QML module linked into the test, so "import Zelvar" in
// mdIconDrawsTheNamedGlyph resolves without a plugin on disk.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {

// Joins the source folder and a relative path with "/"; with ZELVAR_SOURCE_DIR unset the result is
// "/" plus the relative path, and the font and image checks then fail on open or on size.
QString sourceFile(const QString& relative) {
    return QString::fromLocal8Bit(qgetenv("ZELVAR_SOURCE_DIR")) + QLatin1Char('/') + relative;
}

}  // namespace

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    void everyIconNameHasAGlyphInTheFont();
    void unknownIconNameDrawsNothing();
    void mdIconDrawsTheNamedGlyph();
    void certificateFacesLoad_data();
    void certificateFacesLoad();
    void imagesHaveTheirSizes_data();
    void imagesHaveTheirSizes();
};

// The resource font must carry the family MdGlyphs reports, the names the screens use must all be
// known, and every known name must map to one code point that the font can draw.
void TestAssets::everyIconNameHasAGlyphInTheFont() {
    QVERIFY(!shell::MdGlyphs::family().isEmpty());
    QFile file(QStringLiteral(":/fonts/materialdesignicons-webfont.ttf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QRawFont font(file.readAll(), 24);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), shell::MdGlyphs::family());

    // The names the screens use, among them those of the sidebar and the record screen.
    const QStringList names = shell::MdGlyphs::names();
    for (const char* used : {"home", "chart-bar", "cog-box", "plus-circle-outline", "arrow-left",
                             "pencil", "pencil-outline", "file-pdf-box", "qrcode", "refresh",
                             "printer", "email", "file-download"}) {
        QVERIFY2(names.contains(QLatin1String(used)), used);
    }
    for (const QString& name : names) {
        const QString glyph = shell::MdGlyphs::glyph(name);
        // Counted in UCS-4, so a glyph outside the Basic Multilingual Plane (two UTF-16 units)
        // still counts as one, while an empty glyph fails here.
        QCOMPARE(glyph.toUcs4().size(), 1);
        QVERIFY2(font.supportsCharacter(glyph.toUcs4().constFirst()), qPrintable(name));
    }
}

void TestAssets::unknownIconNameDrawsNothing() {
    // Expects the warning glyph() logs for an unknown name and keeps it out of the test output.
    QTest::ignoreMessage(QtWarningMsg, "no icon named no-such-icon");
    QVERIFY(shell::MdGlyphs::glyph(QStringLiteral("no-such-icon")).isEmpty());
}

void TestAssets::mdIconDrawsTheNamedGlyph() {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));  // as the application does
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Zelvar\nMdIcon { name: \"home\"; size: 40; color: \"white\" }",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* icon = qobject_cast<QQuickItem*>(object.get());
    QCOMPARE(icon->implicitWidth(), 40.0);
    QCOMPARE(icon->implicitHeight(), 40.0);
    // The icon's first child is taken to be the item drawing the glyph; its text, font family and
    // colour must match the name and colour given above.
    QQuickItem* text = icon->childItems().constFirst();
    QCOMPARE(text->property("text").toString(), shell::MdGlyphs::glyph("home"));
    QCOMPARE(text->property("font").value<QFont>().family(), shell::MdGlyphs::family());
    QCOMPARE(text->property("color").value<QColor>(), QColor(Qt::white));
}

void TestAssets::certificateFacesLoad_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");

    QTest::newRow("regular") << "ExpletusSans-Regular.ttf" << int(QFont::Normal) << false;
    QTest::newRow("bold") << "ExpletusSans-Bold.ttf" << int(QFont::Bold) << false;
    QTest::newRow("italic") << "ExpletusSans-Italic.ttf" << int(QFont::Normal) << true;
    QTest::newRow("bold italic") << "ExpletusSans-BoldItalic.ttf" << int(QFont::Bold) << true;
}

// Each face must load with family "Expletus Sans" and the weight and italic flag of its row, and
// must cover the German letters, digits, '.' and '-' that names and addresses on a certificate
// use.
void TestAssets::certificateFacesLoad() {
    QFETCH(QString, file);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFile source(sourceFile("res/fonts/Expletus_Sans/" + file));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QRawFont font(source.readAll(), 12);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), "Expletus Sans");
    QCOMPARE(font.weight(), weight);
    QCOMPARE(font.style() == QFont::StyleItalic, italic);
    // Residents' names and addresses are German.
    for (const QChar c : QStringLiteral("ÄÖÜäöüß.-0123456789")) {
        QVERIFY2(font.supportsCharacter(c), qPrintable(QString(c)));
    }
}

void TestAssets::imagesHaveTheirSizes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    QTest::newRow("icon") << "res/img/icon.png" << QSize(256, 256);
    QTest::newRow("logo") << "res/img/logo.png" << QSize(600, 200);
}

// Each image must have exactly its listed pixel size and an alpha channel; a missing file gives a
// null image of size 0×0, which fails the size check.
void TestAssets::imagesHaveTheirSizes() {
    QFETCH(QString, file);
    QFETCH(QSize, size);
    const QImage image(sourceFile(file));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"

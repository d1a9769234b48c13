#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace testsupport {

// Reads a PDF back with the poppler and zbar command-line tools, as a user's programs would.

struct PdfWord {
    QString text;
    // Points, y from the top of the page (pdftotext -bbox).
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct PdfPage {
    double width = 0;
    double height = 0;
    QList<PdfWord> words;
};

// Every page with its size and words. Empty when the file cannot be read.
QList<PdfPage> pdfPages(const QString& path);

// The line of pdffonts for each font: name, type, encoding, emb, sub, uni, object.
QStringList pdfFonts(const QString& path);

struct QrSymbol {
    QString data;
    // The symbol's dark modules' bounding box, in points from the page's lower-left corner.
    double left = 0, bottom = 0, right = 0, top = 0;
};

// The QR codes that zbarimg finds inside `region` (points from the lower-left corner) of page
// `page` (from 1), rendered at `dpi`.
QList<QrSymbol> qrCodesOnPage(const QString& path, int page, const QRectF& region, int dpi = 150);

// The data of the QR codes in an image file.
QStringList qrCodesInImage(const QString& imagePath);

}  // namespace testsupport

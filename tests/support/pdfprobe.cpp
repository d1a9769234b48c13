/*
 * Inspects generated PDFs with command-line tools: pdftotext -bbox gives page sizes and word
 * boxes, pdffonts the font table, and pdftoppm renders a page whose cropped region zbarimg decodes
 * into QR symbols. One helper runs each tool and returns its standard output, or an empty array
 * when the tool cannot start, crashes or runs past 60 seconds, so a missing tool yields empty
 * results. Coordinates convert between points and pixels at dpi/72 pixels per point, with y
 * flipped between the page's bottom and the image's top.
 */
#include "support/pdfprobe.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace testsupport {

namespace {

QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        qWarning("%s failed: %s", qPrintable(program), qPrintable(process.errorString()));
        return {};
    }
    return process.readAllStandardOutput();
}

QString unescape(const QString& html) {
    QString text = html;
    // &amp; is replaced last, so "&amp;lt;" becomes "&lt;" rather than "<".
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// zbarimg --xml: the data of each symbol.
QStringList symbolData(const QByteArray& xml) {
    // Non-greedy and dot-matches-all, so symbol data spanning several lines is captured up to its
    // own closing tag.
    static const QRegularExpression data(
        QString::fromUtf8(R"re(<data><!\[CDATA\[(.*?)\]\]></data>)re"),
        QRegularExpression::DotMatchesEverythingOption);
    QStringList found;
    auto it = data.globalMatch(QString::fromUtf8(xml));
    while (it.hasNext()) {
        found.append(it.next().captured(1));
    }
    return found;
}

}  // namespace

QList<PdfPage> pdfPages(const QString& path) {
    const QString html = QString::fromUtf8(
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")}));
    static const QRegularExpression page(
        QString::fromUtf8(R"re(<page width="([\d.]+)" height="([\d.]+)">)re"));
    static const QRegularExpression word(QString::fromUtf8(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>)re"));
    QList<PdfPage> pages;
    // Splitting on "</page>" leaves a final chunk with no page tag, which the head check skips.
    for (const QString& chunk : html.split(QStringLiteral("</page>"))) {
        const auto head = page.match(chunk);
        if (!head.hasMatch()) {
            continue;
        }
        PdfPage p;
        p.width = head.captured(1).toDouble();
        p.height = head.captured(2).toDouble();
        auto it = word.globalMatch(chunk);
        while (it.hasNext()) {
            const auto m = it.next();
            // Captures 1 to 4 are xMin, yMin, xMax and yMax; capture 5 is the word's text.
            p.words.append({unescape(m.captured(5)), m.captured(1).toDouble(),
                            m.captured(2).toDouble(), m.captured(3).toDouble(),
                            m.captured(4).toDouble()});
        }
        pages.append(p);
    }
    return pages;
}

QStringList pdfFonts(const QString& path) {
    const QStringList lines =
        QString::fromUtf8(run(QStringLiteral("pdffonts"), {path})).split(QLatin1Char('\n'));
    // Two header lines, then one line per font.
    return lines.mid(2).filter(QRegularExpression(QStringLiteral("\\S")));
}

QList<QrSymbol> qrCodesOnPage(const QString& path, int page, const QRectF& region, int dpi) {
    // The temporary directory and the files written into it are removed when the function returns.
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
         QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
         QStringLiteral("-png"), path, prefix});
    const QImage rendered(prefix + QStringLiteral(".png"));
    const auto pages = pdfPages(path);
    // pages is used for the page height, so a page beyond the last one yields nothing.
    if (rendered.isNull() || page > pages.size()) {
        return {};
    }
    const double height = pages[page - 1].height;
    const double scale = dpi / 72.0;
    // Page y grows upwards and image y downwards. At 150 dpi (scale about 2.083), on a page 842
    // points high, a region at x 100, y 600, 144 by 144 has bottom() 744 and crops 300 by 300
    // pixels from (208, 204).
    const QRect crop(qRound(region.left() * scale), qRound((height - region.bottom()) * scale),
                     qRound(region.width() * scale), qRound(region.height() * scale));
    const QImage part = rendered.copy(crop).convertToFormat(QImage::Format_Grayscale8);
    const QString partFile = dir.filePath(QStringLiteral("part.png"));
    part.save(partFile);

    // The dark pixels' bounding box is the symbol without its white border.
    int left = part.width(), right = -1, top = part.height(), bottom = -1;
    for (int y = 0; y < part.height(); ++y) {
        const uchar* line = part.constScanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            if (line[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    QList<QrSymbol> found;
    for (const QString& data :
         symbolData(run(QStringLiteral("zbarimg"),
                        {QStringLiteral("--xml"), QStringLiteral("-q"), partFile}))) {
        QrSymbol s;
        s.data = data;
        // Adding 1 covers the last dark pixel, dividing by scale returns to points, and
        // subtracting from height returns y to the page's bottom origin. Every symbol found in the
        // region gets this same box.
        s.left = (crop.left() + left) / scale;
        s.right = (crop.left() + right + 1) / scale;
        s.top = height - (crop.top() + top) / scale;
        s.bottom = height - (crop.top() + bottom + 1) / scale;
        found.append(s);
    }
    return found;
}

QStringList qrCodesInImage(const QString& imagePath) {
    // Decodes the image file directly, with no rendering or cropping.
    return symbolData(
        run(QStringLiteral("zbarimg"), {QStringLiteral("--xml"), QStringLiteral("-q"), imagePath}));
}

}  // namespace testsupport

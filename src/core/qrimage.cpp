/*
 * Renders text as a QR code image: the UTF-8 bytes are encoded by libqrencode at the chosen error
 * correction level, and each dark module is painted as a moduleSize-pixel black square on a white
 * grayscale image framed by a border-module quiet zone.
 */
#include "core/qrimage.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace core::qr {

namespace {

QRecLevel toQrencode(Level level) {
    switch (level) {
        case Level::L:
            return QR_ECLEVEL_L;
        case Level::M:
            return QR_ECLEVEL_M;
        case Level::Q:
            return QR_ECLEVEL_Q;
        case Level::H:
            return QR_ECLEVEL_H;
    }
    // Reached only if level holds a value outside the four enumerators; it falls back to the
    // lowest level.
    return QR_ECLEVEL_L;
}

}  // namespace

QImage image(const QString& text, Level level, int moduleSize, int border) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 asks for the smallest version that holds the data; libqrencode picks the
    // cheapest mode per segment, as the readers expect.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, toQrencode(level)), &QRcode_free);
    if (!code) {
        // libqrencode reports through errno why encoding failed.
        throw QrError(std::strerror(errno));
    }
    const int modules = code->width;
    // For example, width 21, border 4 and moduleSize 10 give (21 + 8) * 10 = 290 pixels per side.
    const int side = (modules + 2 * border) * moduleSize;
    QImage img(side, side, QImage::Format_Grayscale8);
    img.fill(0xff);
    for (int y = 0; y < modules; ++y) {
        const unsigned char* row = code->data + y * modules;
        for (int x = 0; x < modules; ++x) {
            // Only bit 0 of each module byte marks a dark module; the higher bits are ignored
            // here.
            if (!(row[x] & 1)) {
                continue;
            }
            const int px = (x + border) * moduleSize;
            const int py = (y + border) * moduleSize;
            for (int dy = 0; dy < moduleSize; ++dy) {
                // Grayscale8 stores one byte per pixel, so moduleSize bytes cover one pixel row of
                // the module.
                std::memset(img.scanLine(py + dy) + px, 0, moduleSize);
            }
        }
    }
    return img;
}

}  // namespace core::qr

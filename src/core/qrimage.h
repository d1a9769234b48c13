#pragma once

#include <QImage>
#include <QString>

#include <stdexcept>

namespace core::qr {

class QrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Level { L, M, Q, H };

// The QR code of `text` (UTF-8) in the smallest version that holds it at `level`, drawn black on
// white with `moduleSize` pixels per module and a quiet zone of `border` modules. Throws QrError
// when the text does not fit any version.
QImage image(const QString& text, Level level, int moduleSize = 10, int border = 4);

}  // namespace core::qr

#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// Strict UTF-8 as Python's "utf-8" codec reads it: overlong forms, encoded surrogates and code
// points above U+10FFFF are invalid. Data files shared with other workstations are held to it.
namespace core::utf8 {

// Where strict decoding stopped: the first byte of the failing sequence and the codec's reason
// ("invalid start byte", "invalid continuation byte" or "unexpected end of data").
struct Failure {
    qsizetype offset = -1;
    const char* reason = nullptr;
};

bool isValid(QByteArrayView bytes);

// isValid for text that arrives in pieces, such as a file read a stretch at a time: a character
// may be split between two pieces. Holds nothing but the few bytes of such a character.
class PieceCheck {
public:
    // Takes the next piece; false once the text so far cannot begin valid UTF-8.
    bool add(QByteArrayView piece);
    // After the last piece: whether the whole text is valid, no character left unfinished.
    bool finish() const { return !failed_ && held_ == 0; }

private:
    char character_[4] = {};  // the start of a character that the next piece finishes
    int held_ = 0;
    bool failed_ = false;
};

// UTF-16 text of valid input; std::nullopt otherwise, with `failure` (when given) filled in.
std::optional<QString> decode(QByteArrayView bytes, Failure* failure = nullptr);

// Valid UTF-8 without the white space at its ends that QString::trimmed drops (a byte-order mark
// is none), as a part of the same bytes: nothing is decoded but the characters at the ends.
QByteArrayView trimmed(QByteArrayView valid);

// Writes the UTF-8 form of a scalar value (not a surrogate) to `out`, which has room for four
// bytes; returns the end of what it wrote.
inline char* encode(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace core::utf8

#include "core/utf8.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace core::utf8 {

namespace {

constexpr char kUnexpectedEnd[] = "unexpected end of data";

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One pass over the bytes that hands ASCII runs and decoded code points to `sink`; validation
// passes a sink that does nothing, so both share the same rules and the same failures.
template <typename Sink>
Failure scan(QByteArrayView bytes, Sink& sink) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // ASCII runs dominate data files: take them in blocks while no byte has the high bit.
#ifdef __SSE2__
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            if constexpr (!Sink::kTakesText) {
                // A block of ASCII and whole two-byte characters (lead C2..DF, then 80..BF), as
                // most non-ASCII text in data files is, holds nothing more to check. Bytes
                // compare as signed: C2..DF is -62..-33, 80..BF is -128..-65.
                const auto lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                    _mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
                const auto follow =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
                if (high != 0 && (lead & 0x8000u) == 0 && follow == lead << 1 &&
                    (lead | follow) == high) {
                    i += 16;
                    continue;
                }
            }
            if (high != 0) {
                const int run = __builtin_ctz(high);
                sink.ascii(in + i, run);
                i += run;
                break;
            }
            sink.ascii(in + i, 16);
            i += 16;
        }
#endif
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, in + i, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            sink.ascii(in + i, 8);
            i += 8;
        }
        if (i >= n) {
            break;
        }
        const unsigned char c = in[i];
        if (c < 0x80) {
            sink.ascii(in + i, 1);
            ++i;
            continue;
        }
        char32_t cp;
        int len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
            if (c == 0xE0) {
                lo = 0xA0;
            } else if (c == 0xED) {
                hi = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
            if (c == 0xF0) {
                lo = 0x90;
            } else if (c == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return {i, "invalid start byte"};
        }
        if (i + 1 >= n) {
            return {i, kUnexpectedEnd};
        }
        if (in[i + 1] < lo || in[i + 1] > hi) {
            return {i, "invalid continuation byte"};
        }
        cp = (cp << 6) | (in[i + 1] & 0x3F);
        for (int k = 2; k < len; ++k) {
            if (i + k >= n) {
                return {i, kUnexpectedEnd};
            }
            if (!isContinuation(in[i + k])) {
                return {i, "invalid continuation byte"};
            }
            cp = (cp << 6) | (in[i + k] & 0x3F);
        }
        sink.codePoint(cp);
        i += len;
    }
    return {};
}

struct Discard {
    static constexpr bool kTakesText = false;
    void ascii(const unsigned char*, int) {}
    void codePoint(char32_t) {}
};

struct ToUtf16 {
    static constexpr bool kTakesText = true;
    char16_t* out;
    void ascii(const unsigned char* in, int count) {
        for (int k = 0; k < count; ++k) {
            *out++ = in[k];
        }
    }
    void codePoint(char32_t cp) {
        if (cp >= 0x10000) {
            *out++ = QChar::highSurrogate(cp);
            *out++ = QChar::lowSurrogate(cp);
        } else {
            *out++ = static_cast<char16_t>(cp);
        }
    }
};

// The code point of the one character of valid UTF-8 in [from, to).
char32_t character(QByteArrayView valid, qsizetype from, qsizetype to) {
    const auto lead = static_cast<unsigned char>(valid[from]);
    if (to - from == 1) {
        return lead;
    }
    // The lead byte keeps 5, 4 or 3 bits for a character of 2, 3 or 4 bytes.
    char32_t cp = lead & (0x7F >> (to - from));
    for (qsizetype i = from + 1; i < to; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(valid[i]) & 0x3F);
    }
    return cp;
}

}  // namespace

QByteArrayView trimmed(QByteArrayView valid) {
    qsizetype from = 0;
    while (from < valid.size()) {
        qsizetype next = from + 1;
        while (next < valid.size() && isContinuation(static_cast<unsigned char>(valid[next]))) {
            ++next;
        }
        if (!QChar::isSpace(character(valid, from, next))) {
            break;
        }
        from = next;
    }
    qsizetype to = valid.size();
    while (to > from) {
        qsizetype start = to - 1;
        while (start > from && isContinuation(static_cast<unsigned char>(valid[start]))) {
            --start;
        }
        if (!QChar::isSpace(character(valid, start, to))) {
            break;
        }
        to = start;
    }
    return valid.sliced(from, to - from);
}

bool isValid(QByteArrayView bytes) {
    Discard sink;
    return scan(bytes, sink).reason == nullptr;
}

bool PieceCheck::add(QByteArrayView piece) {
    if (failed_) {
        return false;
    }
    Discard sink;
    if (held_ > 0) {
        // The held character takes as many bytes as its lead byte asks for, and no more: a
        // further character cut off by the piece's end is no failure.
        const auto lead = static_cast<unsigned char>(character_[0]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const auto take = std::min<qsizetype>(length - held_, piece.size());
        std::memcpy(character_ + held_, piece.data(), static_cast<size_t>(take));
        held_ += static_cast<int>(take);
        piece = piece.sliced(take);
        const Failure joined = scan(QByteArrayView(character_, held_), sink);
        if (joined.reason == nullptr) {
            held_ = 0;
        } else if (joined.reason != kUnexpectedEnd) {
            failed_ = true;
            return false;
        } else {
            return true;  // the piece was too short to finish it
        }
    }
    const Failure failure = scan(piece, sink);
    if (failure.reason == kUnexpectedEnd) {
        // At most three bytes, each a valid start of the character so far.
        held_ = static_cast<int>(piece.size() - failure.offset);
        std::memcpy(character_, piece.data() + failure.offset, static_cast<size_t>(held_));
    } else if (failure.reason != nullptr) {
        failed_ = true;
    }
    return !failed_;
}

std::optional<QString> decode(QByteArrayView bytes, Failure* failure) {
    QString text(bytes.size(), Qt::Uninitialized);  // never more UTF-16 units than UTF-8 bytes
    auto* const begin = reinterpret_cast<char16_t*>(text.data());
    ToUtf16 sink{begin};
    const Failure result = scan(bytes, sink);
    if (result.reason != nullptr) {
        if (failure != nullptr) {
            *failure = result;
        }
        return std::nullopt;
    }
    text.truncate(sink.out - begin);
    return text;
}

}  // namespace core::utf8

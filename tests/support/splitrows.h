#pragma once

#include "core/csv.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

// The rows that core::csv::split hands on, in text order. Each row's stretch of the text is
// checked on the way: read again on its own, it must give the same fields, and a row said to be
// Latin-1 must hold no byte from 0xC4 on.
inline std::vector<core::csv::Row> splitRows(QByteArrayView text, qsizetype pieceBytes,
                                             const core::Arrival& arrival = {}) {
    struct Collector : core::csv::RowSink {
        QByteArrayView text;
        std::vector<core::csv::Row> rows;
        void row(const core::csv::SplitRow& r) override {
            core::csv::Row row;
            for (qsizetype i = 0; i < r.count; ++i) {
                row << QString::fromUtf8(r.field(i));
            }
            if (r.begin != core::csv::SplitRow::kNoStretch) {
                const QByteArrayView bytes = text.sliced(r.begin, r.end - r.begin);
                const auto again = core::csv::parse(bytes);
                if (again != (row.isEmpty() ? std::vector<core::csv::Row>{}
                                            : std::vector<core::csv::Row>{row})) {
                    throw std::logic_error("a row's stretch reads otherwise on its own");
                }
                for (const char c : bytes) {
                    if (r.latin1 && static_cast<unsigned char>(c) >= 0xC4) {
                        throw std::logic_error("a row said to be Latin-1 is not");
                    }
                }
            }
            rows.push_back(row);
        }
    };
    std::vector<core::csv::Row> rows;
    for (const auto& sink : core::csv::split(
             text,
             [text](qsizetype) {
                 auto sink = std::make_unique<Collector>();
                 sink->text = text;
                 return sink;
             },
             pieceBytes, arrival)) {
        auto& piece = static_cast<Collector&>(*sink);
        rows.insert(rows.end(), piece.rows.begin(), piece.rows.end());
    }
    return rows;
}

}  // namespace testsupport

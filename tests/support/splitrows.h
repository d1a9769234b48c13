#pragma once

#include "core/csv.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

// The rows that core::csv::split hands on, in text order. Each row's stretch of the text is
// checked on the way: read again on its own, it must give the same fields.
inline std::vector<core::csv::Row> splitRows(QByteArrayView text, qsizetype pieceBytes) {
    struct Collector : core::csv::RowSink {
        QByteArrayView text;
        std::vector<core::csv::Row> rows;
        void row(const core::csv::SplitRow& r) override {
            core::csv::Row row;
            for (qsizetype i = 0; i < r.count; ++i) {
                row << QString::fromUtf8(r.field(i));
            }
            if (r.begin != core::csv::SplitRow::kNoStretch) {
                const auto again = core::csv::parse(text.sliced(r.begin, r.end - r.begin));
                if (again != (row.isEmpty() ? std::vector<core::csv::Row>{}
                                            : std::vector<core::csv::Row>{row})) {
                    throw std::logic_error("a row's stretch reads otherwise on its own");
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
             pieceBytes)) {
        auto& piece = static_cast<Collector&>(*sink);
        rows.insert(rows.end(), piece.rows.begin(), piece.rows.end());
    }
    return rows;
}

}  // namespace testsupport

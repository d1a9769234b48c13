#include "core/csv.h"
#include "support/splitrows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The split in tiny pieces and the scan of the second field read what parse read.
void compareFastPaths(QByteArrayView text, const std::vector<core::csv::Row>& rows) {
    using namespace core::csv;
    if (testsupport::splitRows(text, 3) != rows) {
        fail("split: other rows");
    }
    FieldScanner scanner(text, 1);
    FieldScanner::Record record;
    size_t r = 0;
    for (; scanner.next(record); ++r) {
        const bool has = r < rows.size() && rows[r].size() > 1;
        if (r >= rows.size() || bool(record.field) != has ||
            (has && QString::fromUtf8(*record.field) != rows[r][1])) {
            fail("scan: other field");
        }
    }
    if (r != rows.size()) {
        fail("scan: other record count");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace core::csv;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<Row> rows;
    try {
        rows = parse(input);
    } catch (const CsvError& e) {
        try {
            testsupport::splitRows(input, 3);
        } catch (const CsvError& again) {
            if (QByteArrayView(again.what()) != QByteArrayView(e.what()) ||
                again.rowsEnd() != e.rowsEnd()) {
                fail("split: other error");
            }
            return 0;
        }
        fail("split: no error");
    }
    compareFastPaths(input, rows);
    for (const char* end : {"\r\n", "\n"}) {
        const QByteArray text = format(rows, end);
        std::vector<Row> again;
        try {
            again = parse(text);
        } catch (const CsvError& e) {
            std::fprintf(stderr, "formatted text does not parse: %s\n", e.what());
            std::abort();
        }
        if (again != rows) {
            std::fprintf(stderr, "round trip changed the rows (%zu -> %zu)\n", rows.size(),
                         again.size());
            std::abort();
        }
    }
    return 0;
}

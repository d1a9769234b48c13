/*
 * A fuzz entry point that checks the CSV parser against other readers of the same bytes. When
 * parse throws, both split modes must throw the same message and rowsEnd. When it succeeds,
 * splitRows in 3-byte pieces, splitArriving in 5- and 100-byte pieces and a FieldScanner on field
 * index 1 must all match its rows. Formatting those rows with either line ending must then parse
 * back to them. Any mismatch prints to stderr and aborts.
 */
#include "core/csv.h"
#include "support/splitrows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The split of text that arrives as its pieces ask for it, until then bytes that read otherwise.
std::vector<core::csv::Row> splitArriving(QByteArrayView text, qsizetype pieceBytes) {
    // The buffer has the text's length but holds only filler until arrival copies ranges in.
    QByteArray buffer(text.size(), '\xfe');
    std::mutex mutex;
    // Copies the half-open range at the same offsets, so from 5 to 10 fills bytes 5 to 9; the lock
    // serializes these copies.
    const core::Arrival arrival = [&](qsizetype from, qsizetype to) {
        const std::lock_guard lock(mutex);
        std::memcpy(buffer.data() + from, text.data() + from, static_cast<size_t>(to - from));
    };
    return testsupport::splitRows(QByteArrayView(buffer.constData(), buffer.size()), pieceBytes,
                                  arrival);
}

// The split in tiny pieces, the split of arriving text, and the scan of the second field read
// what parse read.
void compareFastPaths(QByteArrayView text, const std::vector<core::csv::Row>& rows) {
    using namespace core::csv;
    if (testsupport::splitRows(text, 3) != rows) {
        fail("split: other rows");
    }
    if (splitArriving(text, 5) != rows || splitArriving(text, 100) != rows) {
        fail("split while arriving: other rows");
    }
    FieldScanner scanner(text, 1);
    FieldScanner::Record record;
    size_t r = 0;
    for (; scanner.next(record); ++r) {
        // A field is expected only where the row has at least two fields, and it must match after
        // UTF-8 decoding.
        const bool has = r < rows.size() && rows[r].size() > 1;
        if (r >= rows.size() || bool(record.field) != has ||
            (has && QString::fromUtf8(*record.field) != rows[r][1])) {
            fail("scan: other field");
        }
    }
    // Catches the scanner stopping before the last row.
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
        for (const bool arriving : {false, true}) {
            try {
                // The result is discarded; getting past this call means no error was thrown.
                arriving ? splitArriving(input, 5) : testsupport::splitRows(input, 3);
                fail("split: no error");
            } catch (const CsvError& again) {
                if (QByteArrayView(again.what()) != QByteArrayView(e.what()) ||
                    again.rowsEnd() != e.rowsEnd()) {
                    fail("split: other error");
                }
            }
        }
        return 0;
    }
    compareFastPaths(input, rows);
    // The rows must survive a round trip with either line ending.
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

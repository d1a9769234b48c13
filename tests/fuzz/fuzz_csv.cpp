#include "core/csv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace core::csv;
    std::vector<Row> rows;
    try {
        rows = parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const CsvError&) {
        return 0;
    }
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

#pragma once

#include <cstddef>

namespace core {

// Fresh memory costs a fault per 4 KiB page on its first touch; for the large buffers a load
// fills (a file's bytes, its field spans, folded columns) that costs several times more than
// the work on them. This asks the system to back the whole 2 MiB pages inside [data, data +
// bytes) with large pages, 512 times fewer faults, before anything is written there (here it
// halved the first read of a large file). Where the system does not allow it, nothing changes.
void adviseLargePages(void* data, std::size_t bytes);

}  // namespace core

/*
 * Hands out memory from large chunks, and on Linux asks the kernel to back those chunks with large
 * pages and to prefault big takes. take rounds each request up to max_align_t and moves a pointer
 * forward under a mutex; when the current chunk cannot hold the request, it opens a new one.
 * Nothing is freed before the destructor frees every chunk. On other systems the two advice
 * functions do nothing.
 */
#include "core/largepages.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace core {

void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef Q_OS_LINUX
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Begin is rounded up and end down to large-page boundaries, so only whole large pages inside
    // the block get the advice; a block spanning no whole aligned large page makes no call. The
    // masks need kLargePageBytes to be a power of two.
    const std::uintptr_t begin = (at + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const std::uintptr_t end = (at + bytes) & ~(kLargePageBytes - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

void populate([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    // From the page that holds `data`; a kernel without the request leaves it to the faults.
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Rounded down to a 4096-byte boundary, because madvise needs a page-aligned start; the length
    // still reaches at + bytes.
    const std::uintptr_t begin = at & ~std::uintptr_t(4095);
    ::madvise(reinterpret_cast<void*>(begin), at + bytes - begin, MADV_POPULATE_WRITE);
#endif
}

LargePageArena::LargePageArena(std::size_t expectedBytes)
    : chunkBytes_(std::clamp(expectedBytes, std::size_t(64) << 10, kChunkBytes)) {}

LargePageArena::~LargePageArena() {
    for (void* chunk : chunks_) {
        std::free(chunk);
    }
}

void LargePageArena::newChunk(std::size_t size) {
    const bool large = size >= kLargePageBytes;
    void* chunk = nullptr;
    if (large) {
        // aligned_alloc takes only sizes that are a multiple of the alignment, so the size is
        // rounded up to whole large pages.
        size = (size + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
        chunk = std::aligned_alloc(kLargePageBytes, size);
    } else {
        chunk = std::malloc(size);
    }
    if (chunk == nullptr) {
        throw std::bad_alloc();
    }
    chunks_.push_back(chunk);
    at_ = static_cast<char*>(chunk);
    end_ = at_ + size;
    if (large) {
        adviseLargePages(chunk, size);
    }
}

void* LargePageArena::take(std::size_t bytes) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    // With an alignment of 16, a request of 20 bytes becomes 32, so the next take also starts
    // aligned.
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    char* out = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (static_cast<std::size_t>(end_ - at_) < bytes) {
            // A request larger than a chunk gets a chunk of its own size; the rest of the
            // current chunk is left.
            newChunk(std::max(bytes, chunkBytes_));
        }
        out = at_;
        at_ += bytes;
    }
    // Prefaulting happens after the lock is released; the range already belongs to this caller
    // alone.
    if (bytes >= kPopulateBytes) {
        populate(out, bytes);
    }
    return out;
}

}  // namespace core

#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace core {

// The size of a large page, and the alignment at which one can begin.
inline constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;
// Buffers from this size on that are written whole right after they are made get their memory
// at once (populate), not a fault per page.
inline constexpr std::size_t kPopulateBytes = std::size_t(64) << 10;

// Fresh memory costs a fault per 4 KiB page on its first touch; for the large buffers a load
// fills (a file's bytes, its field spans, folded columns) that costs several times more than
// the work on them. This asks the system to back the whole 2 MiB pages inside [data, data +
// bytes) with large pages, 512 times fewer faults, before anything is written there (here it
// halved the first read of a large file). Where the system does not allow it, nothing changes.
void adviseLargePages(void* data, std::size_t bytes);

// Backs [data, data + bytes) with memory now, in one request: faulting the pages in one by one
// costs several times more, and far more again when threads fault side by side. Only for
// memory that is about to be written whole.
void populate(void* data, std::size_t bytes);

// Memory for many arrays that are made at once, from several threads, and freed together: they
// are cut from large chunks with large pages, where separate allocations would each take fresh
// small pages of their own while the threads work. A large piece gets its memory when it is
// taken, in one request, by the thread that takes it.
class LargePageArena {
public:
    // `expectedBytes`: about how much will be taken, so that a small table gets small chunks
    // (of plain memory: large pages only pay for large chunks).
    explicit LargePageArena(std::size_t expectedBytes = kChunkBytes);
    LargePageArena(const LargePageArena&) = delete;
    LargePageArena& operator=(const LargePageArena&) = delete;
    ~LargePageArena();

    // `bytes` of uninitialised memory, aligned for any scalar, valid while the arena lives.
    void* take(std::size_t bytes);

private:
    static constexpr std::size_t kChunkBytes = std::size_t(32) << 20;
    // Makes a chunk of `size` bytes the current one; the mutex is held.
    void newChunk(std::size_t size);

    std::size_t chunkBytes_;
    std::mutex mutex_;
    std::vector<void*> chunks_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace core

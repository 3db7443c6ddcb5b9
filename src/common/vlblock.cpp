// Pixel memory blocks: huge-page mappings for large blocks, the heap for
// small ones (see vlblock.h).

#include "common/vlblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define VL_BLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_BLOCK_ASAN 1
#endif
#endif
#ifdef VL_BLOCK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The mappings handed out, by start address, with their mapped length, so
// that a release finds the matching munmap without the caller keeping sizes.
// Created once and never destroyed: bitmaps held by static objects may be
// released after the end of main.
struct TMappedBlocks {
    std::mutex lock;
    std::unordered_map<const uint8_t*, size_t> lengths;
};

TMappedBlocks& Mapped() {
    static TMappedBlocks* blocks = new TMappedBlocks;
    return *blocks;
}

size_t PageBytes() {
    static const size_t page = [] {
        const long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? size_t(v) : size_t(4096);
    }();
    return page;
}

// A mapping of `len` bytes (a multiple of the page size) whose start lies on
// a huge-page boundary: map a huge page more than needed and give back the
// unaligned head and the rest of the tail. The tail beyond the last whole
// huge page keeps small pages, so a block a little over 2 MiB does not cost
// 4 MiB.
uint8_t* MapAligned(size_t len) {
    const size_t huge = size_t(VLHugeBlockBytes);
    if (len > SIZE_MAX - huge) return nullptr;
    const size_t span = len + huge;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (base + huge - 1) & ~uintptr_t(huge - 1);
    const size_t head = size_t(start - base);
    const size_t tail = span - head - len;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(start + len), tail);
    auto* p = reinterpret_cast<uint8_t*>(start);
    // Refused where the kernel has no transparent huge pages or they are
    // switched off; the block then simply keeps small pages.
    (void)madvise(p, len, MADV_HUGEPAGE);
    return p;
}

} // namespace

uint8_t* VLRequestBlock(int64_t size, bool zeroed) {
    if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
    const size_t n = static_cast<size_t>(size);
    if (size >= VLHugeBlockBytes) {
        const size_t page = PageBytes();
        if (n <= SIZE_MAX - page) {
            const size_t len = (n + page - 1) & ~(page - 1);
            if (uint8_t* p = MapAligned(len)) {
#ifdef VL_BLOCK_ASAN
                // AddressSanitizer does not watch mappings as it watches its
                // own heap; poisoning the bytes past the block keeps a read
                // or write beyond the last row reported.
                if (len > n) ASAN_POISON_MEMORY_REGION(p + n, len - n);
#endif
                std::lock_guard<std::mutex> g(Mapped().lock);
                Mapped().lengths.emplace(p, len);
                return p;
            }
        }
        // No mapping to be had: the heap would have to map the same amount,
        // so the request fails here and the storage takes its fallbacks.
        return nullptr;
    }
    return static_cast<uint8_t*>(zeroed ? std::calloc(1, n) : std::malloc(n));
}

void VLReleaseBlock(uint8_t* block) {
    if (!block) return;
    size_t len = 0;
    {
        std::lock_guard<std::mutex> g(Mapped().lock);
        auto it = Mapped().lengths.find(block);
        if (it != Mapped().lengths.end()) {
            len = it->second;
            Mapped().lengths.erase(it);
        }
    }
    if (!len) {
        std::free(block);
        return;
    }
#ifdef VL_BLOCK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, len);
#endif
    munmap(block, len);
}

bool VLBlockIsMapped(const uint8_t* block) {
    std::lock_guard<std::mutex> g(Mapped().lock);
    return Mapped().lengths.count(block) != 0;
}

// Pixel memory blocks of the bitmap storage (TVLBitmap's single block and
// segments, TVLWorkBitmap) and of the drawing service's coverage mask.
//
// Invariants:
// - A block of VLHugeBlockBytes or more is a private anonymous mapping that
//   starts on a VLHugeBlockBytes boundary and is advised for transparent huge
//   pages; it always comes zero-filled, whatever `zeroed` asked. Where the
//   advice is refused the block silently keeps small pages; where the
//   mapping is refused the request fails (the heap would need the same).
// - A smaller block comes from the heap: calloc when `zeroed`, else malloc.
//   Heap blocks are aligned as malloc aligns (16 bytes).
// - VLReleaseBlock frees either kind with the call that matches how it was
//   obtained; the caller does not need to remember the size or the kind.
//
// Large streaming kernels (gray conversion, transposes, resampling) walk tens
// of megabytes; with 4 KiB pages every 4 KiB costs a TLB refill, with 2 MiB
// pages one per 2 MiB.
#pragma once

#include <cstdint>

inline constexpr int64_t VLHugeBlockBytes = int64_t(2) << 20;

// nullptr when the memory cannot be had or size is not positive.
uint8_t* VLRequestBlock(int64_t size, bool zeroed);
// Frees a block of VLRequestBlock; nullptr is ignored.
void VLReleaseBlock(uint8_t* block);
// True when the block is one of the huge-page mappings (for tests).
bool VLBlockIsMapped(const uint8_t* block);

// Large zero-filled blocks whose memory follows what is written into them.
//
// A block is mapped from the kernel as untouched zero pages: only the pages a
// writer reaches are ever made resident. The camera buffers are sized for the
// largest frame a mode can give (a raw picture's bytes), while a real JPEG
// fills a small part of that; with these blocks the recorder's memory follows
// the pictures, not the capacities.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A block of `size` zero bytes, or nullptr when none can be had.
uint8_t* AllocZeroPages(size_t size);
// Gives a block back; nullptr is ignored.
void FreeZeroPages(uint8_t* block);

}  // namespace plat

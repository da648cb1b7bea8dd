// Encodes 8-bit RGBA pixels as a PNG file in memory, for textures embedded in a GLB.
#pragma once

#include <cstdint>
#include <vector>

namespace drx::image {

// A PNG of `width` x `height` pixels from `rgba` (R G B A, the top row first): colour
// type 2 (RGB) when every alpha is 255, which keeps opaque textures a quarter
// smaller and tells a reader there is no transparency; else colour type 6 (RGBA).
// 8 bits a sample, not interlaced, no chunks besides IHDR, IDAT and IEND, so the
// same pixels always give the same bytes. Empty when a side is 0 or more than
// kMaxSide (bmp.h), or when memory runs out.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

}  // namespace drx::image

// Writes 8-bit RGBA pixels as an uncompressed BMP file, the form the game's
// textures have, and decodes the PNG and JPEG images a GLB embeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmp.h"

namespace drx::image {

// A BMP file of `width` x `height` pixels (R G B A, the top row first): 24 bits a
// pixel (B G R, BITMAPINFOHEADER) when every pixel is opaque, else 32 bits
// (B G R A, a V4 header with the colour masks and the alpha mask).
std::vector<std::uint8_t> encode_bmp(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

// A PNG or JPEG file's pixels, as decode_bmp gives a BMP's.
Decoded decode_embedded(const std::uint8_t* data, std::size_t size);

}  // namespace drx::image

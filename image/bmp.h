// Decodes the Windows and OS/2 BMP files the scene's textures are into 8-bit RGBA
// pixels; an unknown form or a damaged file is an error text, never a bad read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drx::image {

// Widest and tallest texture decoded: 8192 x 8192 x 4 bytes is 256 MiB of pixels,
// far more than any game texture, and the bound of one texture's memory.
constexpr std::uint32_t kMaxSide = 8192;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width * height * 4 bytes, R G B A, the top row first.
  std::vector<std::uint8_t> rgba;
  // Empty when the file was decoded; else why not, and `rgba` is empty.
  std::string error;

  bool ok() const { return error.empty(); }
};

// The forms read:
//   - headers of 12 bytes (OS/2 BITMAPCOREHEADER), 40 (BITMAPINFOHEADER), 52 and
//     56 (the same with the colour masks inside) and 108 and 124 (V4, V5);
//   - 1, 4 and 8 bits an index into the palette; 16 and 32 bits by colour masks
//     (BI_RGB: 5-5-5 and 8-8-8, BI_BITFIELDS and BI_ALPHABITFIELDS: any contiguous
//     masks); 24 bits B G R;
//   - rows bottom-up or top-down (negative height), each padded to 4 bytes;
//   - RLE8 and RLE4, bottom-up only as the format allows.
// Choices where files differ in practice:
//   - the fourth byte of a 32-bit BI_RGB pixel is unused, so the pixel is opaque:
//     many writers leave zero or junk there, which read as alpha would make a
//     whole texture invisible; alpha comes from an alpha mask only (BI_BITFIELDS
//     with a 56-byte or larger header, or BI_ALPHABITFIELDS);
//   - pixels an RLE file skips with a delta or an early end of line or bitmap have
//     the palette's colour 0, opaque, so that an RLE texture stays opaque like
//     every other paletted one;
//   - a channel of n bits becomes 8 by repeating its bits (5 bits v: v << 3 | v >> 2),
//     so that full intensity stays 255;
//   - the palette holds the entries between the headers and the pixel data, up to
//     biClrUsed (or 2^bits when 0); an index past it is opaque black;
//   - the last row may lack its padding; the file header's size field is ignored.
// Images wider or taller than `max_side` (at most kMaxSide) are refused, before any
// pixel memory is taken. The pixels go into `storage`, the memory of an earlier
// image's pixels, when it is given: a thread that decodes one texture after another
// then takes new memory only for a larger one.
Decoded decode_bmp(const std::uint8_t* data, std::size_t size, std::uint32_t max_side = kMaxSide,
                   std::vector<std::uint8_t> storage = {});

}  // namespace drx::image

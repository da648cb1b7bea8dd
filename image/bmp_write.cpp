// Uncompressed BMP files written bottom-up, rows padded to 4 bytes; PNG and JPEG
// decoded by stb_image (Debian's libstb-dev), its functions kept to this file.
#include "bmp_write.h"

#include <cstring>
#include <limits>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// stb_image refuses a wider or taller image, which decode_embedded then returns as an error; the
// RGBA pixels of the largest, 16384 x 16384 x 4 bytes, are 2^30, still within an int.
#define STBI_MAX_DIMENSIONS 16384
#include <stb_image.h>

namespace drx::image {

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, so that all four bytes are little-endian whatever the host: 0x00010002 becomes
// 02 00 01 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  const std::size_t pixels = std::size_t{width} * height;
  bool alpha = false;
  for (std::size_t i = 0; i < pixels && !alpha; ++i) alpha = rgba[4 * i + 3] != 255;
  const std::uint32_t header = alpha ? 108 : 40;
  // The 24-bit row is rounded up to a multiple of 4: 5 pixels are 15 bytes, and (15 + 3) & ~3
  // gives 16. Four bytes a pixel need no rounding.
  const std::size_t row = alpha ? 4 * std::size_t{width} : (3 * std::size_t{width} + 3) & ~std::size_t{3};
  const std::size_t image = row * height;
  std::vector<std::uint8_t> out;
  out.reserve(14 + header + image);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(14 + header + image));
  put32(out, 0);
  // Where the pixels begin: byte 54 after the short header, 122 after the V4 one.
  put32(out, 14 + header);
  // BITMAPINFOHEADER, and for 32 bits the rest of a V4 header
  put32(out, header);
  put32(out, width);
  put32(out, height);  // positive: bottom-up
  put16(out, 1);
  put16(out, alpha ? 32 : 24);
  put32(out, alpha ? 3 : 0);  // BI_BITFIELDS, BI_RGB
  put32(out, static_cast<std::uint32_t>(image));
  put32(out, 2835);  // 72 dots an inch
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  if (alpha) {
    // Red, green, blue, alpha: as little-endian words these masks mean bytes in the order B G R A,
    // which the pixel loop must keep to.
    put32(out, 0x00ff0000);
    put32(out, 0x0000ff00);
    put32(out, 0x000000ff);
    put32(out, 0xff000000);
    put32(out, 0x73524742);  // 'sRGB'
    // 40 bytes of basic fields, 16 of masks, 4 of colour space and these 48 make the 108 declared
    // above.
    out.resize(out.size() + 36 + 12, 0);  // end points and gamma, unused for sRGB
  }
  // The test comes before the decrement, so the unsigned y runs from height - 1 down to 0, and a
  // height of 0 writes no row.
  for (std::uint32_t y = height; y-- > 0;) {
    const std::uint8_t* p = rgba + 4 * std::size_t{width} * y;
    const std::size_t start = out.size();
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      if (alpha) out.push_back(p[3]);
    }
    out.resize(start + row, 0);
  }
  return out;
}

Decoded decode_embedded(const std::uint8_t* data, std::size_t size) {
  Decoded d;
  // stb_image takes the length as an int, so a longer file is refused before the cast below could
  // change it.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    d.error = "the image is too large";
    return d;
  }
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count.
  stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!pixels) {
    d.error = std::string("not a PNG or JPEG image it can read (") + stbi_failure_reason() + ")";
    return d;
  }
  d.width = static_cast<std::uint32_t>(w);
  d.height = static_cast<std::uint32_t>(h);
  // The pixels are copied because stb_image's block has to go back through stbi_image_free.
  d.rgba.assign(pixels, pixels + std::size_t{d.width} * d.height * 4);
  stbi_image_free(pixels);
  return d;
}

}  // namespace drx::image

// PNG encoding with stb_image_write, its deflate and CRC routed through zlib, which
// compresses better than stb's own deflate.
#include "png.h"

#include <cstdlib>
#include <memory>
#include <new>

#include <zlib.h>

#include "bmp.h"

namespace {

// stb_image_write's compression hook: the result is freed with free().
unsigned char* zlib_compress(unsigned char* data, int size, int* out_size, int quality) {
  // compressBound gives the largest size zlib can need for this input, so data that does not
  // compress still fits. The variable serves both ways in compress2: the capacity on entry, the
  // length written on return.
  uLongf bound = compressBound(static_cast<uLong>(size));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  if (!out) return nullptr;
  // A negative quality becomes 0, which stores the data uncompressed, rather than reaching zlib as
  // -1, its default level.
  const int level = quality < 0 ? 0 : quality > 9 ? 9 : quality;
  if (compress2(out, &bound, data, static_cast<uLong>(size), level) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *out_size = static_cast<int>(bound);
  return out;
}

unsigned int zlib_crc(unsigned char* data, int size) {
  return static_cast<unsigned int>(crc32(0, data, static_cast<uInt>(size)));
}

}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
// Both macros have to be defined ahead of the include, which compiles stb's encoder here with
// these hooks in place of its own code.
#define STBIW_ZLIB_COMPRESS zlib_compress
#define STBIW_CRC32 zlib_crc
#include <stb_image_write.h>

namespace drx::image {

namespace {

std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  bool opaque = true;
  // The scan ends at the first alpha below 255, so an image with transparency seldom costs a full
  // pass.
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba[4 * i + 3] == 255;
  std::vector<std::uint8_t> rgb;
  if (opaque) {
    rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
      rgb[3 * i] = rgba[4 * i];
      rgb[3 * i + 1] = rgba[4 * i + 1];
      rgb[3 * i + 2] = rgba[4 * i + 2];
    }
  }
  const int channels = opaque ? 3 : 4;
  int size = 0;
  // A stride of 0 lets stb take width * channels, which fits both the packed RGB copy and the
  // caller's RGBA.
  unsigned char* png = stbi_write_png_to_mem(opaque ? rgb.data() : rgba, 0, static_cast<int>(width),
                                             static_cast<int>(height), channels, &size);
  // Owned before the copy below, since the vector's allocation may throw and the buffer from stb
  // would leak.
  const std::unique_ptr<unsigned char, void (*)(void*)> held(png, std::free);
  if (!png) return {};
  return std::vector<std::uint8_t>(png, png + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  // Within kMaxSide stb's int sizes cannot overflow: a filtered image is at most
  // (16384 * 4 + 1) * 16384 bytes.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
  try {
    return encode(width, height, rgba);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace drx::image

// PNG encoding: each row under one fixed filter, the filtered rows deflated in one
// go by the thread's own compressor into the thread's own buffers, then the chunks.
#include "png.h"

#include <cstring>
#include <memory>
#include <new>

#include "bmp.h"
#include "deflate.h"

namespace drx::image {

namespace {

enum Filter : std::uint8_t { kSub = 1, kUp = 2 };

// One filter for every row of an image of that kind, as measured on textures of
// colour ramps under a grain, deflated at libdeflate's level 1, against zlib's
// level 8 over a filter chosen per row from all five: RGB under Sub is 5 % smaller
// in a thirtieth of the time (Up 2 % smaller, Average 10 % and Paeth 30 % larger);
// RGBA with a varying alpha under Up is as large (Sub 2 % larger).
constexpr Filter kRgbFilter = kSub;
constexpr Filter kRgbaFilter = kUp;

// A block of bytes that grows and is kept, never cleared: every byte of it that is
// used is written first.
class Scratch {
 public:
  std::uint8_t* get(std::size_t size) {
    if (size > capacity_) {
      bytes_.reset();
      capacity_ = 0;
      bytes_.reset(new std::uint8_t[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }
  // A block larger than a few textures' worth is given back after an image.
  void trim() {
    if (capacity_ > kKept) {
      bytes_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr std::size_t kKept = std::size_t{8} << 20;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

struct ThreadState {
  Deflater deflater;
  Scratch filtered, stream;
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// Row y of `rgba` as `channels` bytes a pixel, filtered by `f`, after its filter
// byte; a template of both so that the loop is a few instructions a byte.
template <int channels, Filter f>
void filter_row(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t y, std::uint8_t* out) {
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint8_t* row = rgba + y * stride;
  const std::uint8_t* above = y > 0 ? row - stride : nullptr;
  *out++ = f;
  for (std::uint32_t x = 0; x < width; ++x, out += channels) {
    for (int c = 0; c < channels; ++c) {
      const int v = row[4 * x + c];
      int pred = 0;
      if constexpr (f == kSub) {
        pred = x > 0 ? row[4 * (x - 1) + c] : 0;
      } else if constexpr (f == kUp) {
        pred = above ? above[4 * x + c] : 0;
      }
      out[c] = static_cast<std::uint8_t>(v - pred);
    }
  }
}

template <int channels, Filter f>
void filter_image(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  const std::size_t row_bytes = 1 + std::size_t{width} * channels;
  for (std::uint32_t y = 0; y < height; ++y) filter_row<channels, f>(rgba, width, y, out + y * row_bytes);
}

void be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The chunk of `type` whose `size` data bytes are at p + 8 already: its length,
// type and CRC around them.
void close_chunk(std::uint8_t* p, const char* type, std::uint32_t size) {
  be32(p, size);
  std::memcpy(p + 4, type, 4);
  be32(p + 8 + size, crc32(0, p + 4, std::size_t{size} + 4));
}

std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  ThreadState& ts = thread_state();
  if (!ts.deflater.ok()) return {};
  const std::size_t pixels = std::size_t{width} * height;
  bool opaque = true;
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba[4 * i + 3] == 255;
  const int channels = opaque ? 3 : 4;
  const std::size_t row_bytes = 1 + std::size_t{width} * channels;
  const std::size_t raw = row_bytes * height;
  std::uint8_t* filtered = ts.filtered.get(raw);
  if (opaque) {
    filter_image<3, kRgbFilter>(rgba, width, height, filtered);
  } else {
    filter_image<4, kRgbaFilter>(rgba, width, height, filtered);
  }

  // Signature, IHDR, IDAT's length and type, the stream, IDAT's CRC, IEND.
  constexpr std::size_t kHead = 8 + 25 + 8, kTail = 4 + 12;
  const std::size_t bound = ts.deflater.bound(raw);
  std::uint8_t* file = ts.stream.get(kHead + bound + kTail);
  const std::size_t z = ts.deflater.compress(filtered, raw, file + kHead, bound);
  ts.filtered.trim();
  if (z == 0 || z > 0x7fffffffu) {
    ts.stream.trim();
    return {};
  }
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::memcpy(file, kSignature, 8);
  std::uint8_t* ihdr = file + 8;
  be32(ihdr + 8, width);
  be32(ihdr + 12, height);
  ihdr[16] = 8;                   // bits a sample
  ihdr[17] = opaque ? 2 : 6;      // colour type: RGB, RGBA
  ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, adaptive filtering, not interlaced
  close_chunk(ihdr, "IHDR", 13);
  close_chunk(file + 8 + 25, "IDAT", static_cast<std::uint32_t>(z));
  close_chunk(file + kHead + z + 4, "IEND", 0);
  std::vector<std::uint8_t> png(file, file + kHead + z + kTail);
  ts.stream.trim();
  return png;
}

}  // namespace

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
  try {
    return encode(width, height, rgba);
  } catch (const std::bad_alloc&) {
    thread_state().filtered.trim();
    thread_state().stream.trim();
    return {};
  }
}

}  // namespace drx::image

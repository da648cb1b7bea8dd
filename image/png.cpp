// PNG encoding: a large image's rows under one fixed filter deflated fast, a small
// one's under filters chosen per row deflated thoroughly, by the thread's own
// compressors into the thread's own buffers, then the chunks.
#include "png.h"

#include <cstring>
#include <memory>
#include <new>

#include "bmp.h"
#include "deflate.h"

namespace drx::image {

namespace {

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A large image's rows under one filter for its kind, as measured on textures of
// colour ramps under a grain, deflated at the fast level, against zlib's level 8
// over a filter chosen per row from all five: RGB under Sub is 5 % smaller in a
// thirtieth of the time (Up 2 % smaller, Average 10 % and Paeth 30 % larger); RGBA
// with a varying alpha under Up is as large (Sub 2 % larger).
constexpr Filter kRgbFilter = kSub;
constexpr Filter kRgbaFilter = kUp;

// Filtered rows of at most this many bytes (a texture of up to 147 x 147 RGB
// pixels) are deflated at the thorough level, about 1 ms for 64 x 64 pixels, which
// keeps small textures' files no larger than zlib's level 8 over filters chosen per
// row: the fast level over one filter makes 64 x 64 textures 8 % larger.
constexpr std::size_t kThoroughBytes = std::size_t{64} << 10;
// Filtered rows of at most this many bytes (a few hundred pixels) are tried under
// every single filter as well, and deflated by the most thorough means the build
// has, where the header of the stream's one block weighs as much as the choice of
// filters.
constexpr std::size_t kTinyBytes = std::size_t{4} << 10;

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
  Scratch filtered, other, stream, trial;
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

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Row y under any filter, for the small images that are tried under several: the
// row above the first is zeros, as a decoder takes it. Returns the sum of the
// filtered bytes' magnitudes as signed values, the measure of how well the row will
// compress.
std::uint64_t filter_any(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t y, int channels, Filter f,
                         std::uint8_t* out) {
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint8_t* row = rgba + y * stride;
  const std::uint8_t* above = y > 0 ? row - stride : nullptr;
  std::uint64_t sum = 0;
  *out++ = f;
  for (std::uint32_t x = 0; x < width; ++x, out += channels) {
    for (int c = 0; c < channels; ++c) {
      const int a = x > 0 ? row[4 * (x - 1) + c] : 0;
      const int b = above ? above[4 * x + c] : 0;
      const int d = above && x > 0 ? above[4 * (x - 1) + c] : 0;
      int pred = 0;
      switch (f) {
        case kNone: break;
        case kSub: pred = a; break;
        case kUp: pred = b; break;
        case kAverage: pred = (a + b) / 2; break;
        case kPaeth: pred = paeth(a, b, d); break;
      }
      const auto v = static_cast<std::uint8_t>(row[4 * x + c] - pred);
      out[c] = v;
      sum += v < 128 ? v : 256 - v;
    }
  }
  return sum;
}

// Every row under the filter `f`, or, for kPerRow, under the one of the five whose
// bytes have the least sum of magnitudes (the first on a tie); `row` holds one row.
constexpr int kPerRow = -1;
void filter_small(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int channels, int f,
                  std::uint8_t* out, std::uint8_t* row) {
  const std::size_t row_bytes = 1 + std::size_t{width} * channels;
  for (std::uint32_t y = 0; y < height; ++y, out += row_bytes) {
    if (f != kPerRow) {
      filter_any(rgba, width, y, channels, static_cast<Filter>(f), out);
      continue;
    }
    std::uint64_t best = filter_any(rgba, width, y, channels, kNone, out);
    for (const Filter g : {kSub, kUp, kAverage, kPaeth}) {
      const std::uint64_t sum = filter_any(rgba, width, y, channels, g, row);
      if (sum < best) {
        best = sum;
        std::memcpy(out, row, row_bytes);
      }
    }
  }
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

// Signature, IHDR, IDAT's length and type before the stream; IDAT's CRC and IEND
// after it.
constexpr std::size_t kHead = 8 + 25 + 8, kTail = 4 + 12;

// The stream of a small image into `file` + kHead, of at most `bound` bytes. Its
// rows under filters chosen per row and under the fixed filter of its kind (which
// does better on smooth ramps): the one whose fast stream is shorter is deflated
// thoroughly, which halves the time of deflating both so and mostly gives the
// same file. A tiny image is tried under each single filter too, each deflated
// thoroughly, the shortest stream kept (the first of equals). Its length, 0 when
// compression fails.
std::size_t deflate_small(ThreadState& ts, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                          int channels, std::size_t raw, std::uint8_t* file, std::size_t bound) {
  const std::size_t row_bytes = 1 + std::size_t{width} * channels;
  const Filter fixed = channels == 3 ? kRgbFilter : kRgbaFilter;
  std::uint8_t* filtered = ts.filtered.get(raw + row_bytes);
  filter_small(rgba, width, height, channels, kPerRow, filtered, filtered + raw);
  std::uint8_t* trial = ts.trial.get(bound);
  if (raw > kTinyBytes) {
    std::uint8_t* other = ts.other.get(raw);
    filter_small(rgba, width, height, channels, fixed, other, nullptr);
    const std::size_t a = ts.deflater.compress(filtered, raw, trial, bound, Deflater::kFast);
    const std::size_t b = ts.deflater.compress(other, raw, trial, bound, Deflater::kFast);
    if (a == 0 || b == 0) return 0;
    return ts.deflater.compress(b < a ? other : filtered, raw, file + kHead, bound, Deflater::kThorough);
  }
  std::size_t z = ts.deflater.compress(filtered, raw, file + kHead, bound, Deflater::kTiny);
  if (z == 0) return 0;
  for (const Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
    filter_small(rgba, width, height, channels, f, filtered, nullptr);
    const std::size_t t = ts.deflater.compress(filtered, raw, trial, bound, Deflater::kTiny);
    if (t == 0) return 0;
    if (t < z) {
      z = t;
      std::memcpy(file + kHead, trial, t);
    }
  }
  return z;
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

  const std::size_t bound = ts.deflater.bound(raw);
  std::uint8_t* file = ts.stream.get(kHead + bound + kTail);
  std::size_t z = 0;
  if (raw <= kThoroughBytes) {
    z = deflate_small(ts, rgba, width, height, channels, raw, file, bound);
  } else {
    std::uint8_t* filtered = ts.filtered.get(raw);
    if (opaque) {
      filter_image<3, kRgbFilter>(rgba, width, height, filtered);
    } else {
      filter_image<4, kRgbaFilter>(rgba, width, height, filtered);
    }
    z = ts.deflater.compress(filtered, raw, file + kHead, bound, Deflater::kFast);
  }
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

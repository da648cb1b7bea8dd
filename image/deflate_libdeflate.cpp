// The PNG stream through libdeflate: level 1 for large images, on textures both
// faster and smaller than zlib's level 8 over the five adaptive row filters; level
// 12 for small ones; for tiny ones level 12 and zlib's level 9, the shorter stream
// kept, since on a few hundred bytes zlib's is at times a byte or two shorter.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "deflate.h"
#include "zlib_stream.h"

namespace drx::image {

namespace {

constexpr int kFastLevel = 1, kThoroughLevel = 12, kZlibLevel = 9;

struct Thorough {
  libdeflate_compressor* compressor = nullptr;
  z_stream zlib{};
  bool zlib_ok = false;  // made on the first tiny image
  std::vector<std::uint8_t> spare;  // libdeflate's stream, beside zlib's

  Thorough() : compressor(libdeflate_alloc_compressor(kThoroughLevel)) {}
  ~Thorough() {
    if (compressor) libdeflate_free_compressor(compressor);
    if (zlib_ok) deflateEnd(&zlib);
  }
};

libdeflate_compressor* fast(void* s) { return static_cast<libdeflate_compressor*>(s); }

}  // namespace

Deflater::Deflater() : fast_(libdeflate_alloc_compressor(kFastLevel)) {}
Deflater::~Deflater() {
  if (fast_) libdeflate_free_compressor(fast(fast_));
  delete static_cast<Thorough*>(thorough_);
}

std::size_t Deflater::bound(std::size_t size) const {
  // Without a compressor, libdeflate's bound holds for every level; zlib's stored
  // blocks take no more than that.
  const std::size_t a = libdeflate_zlib_compress_bound(nullptr, size);
  const std::size_t b = compressBound(static_cast<uLong>(size > std::numeric_limits<uLong>::max() ? 0 : size));
  return a > b ? a : b;
}

std::size_t Deflater::compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity,
                               Effort effort) {
  if (effort == kFast) return libdeflate_zlib_compress(fast(fast_), in, size, out, capacity);
  if (!thorough_) {
    auto* t = new (std::nothrow) Thorough;
    if (!t || !t->compressor) {
      delete t;
      return 0;
    }
    thorough_ = t;
  }
  auto* t = static_cast<Thorough*>(thorough_);
  if (effort == kThorough) return libdeflate_zlib_compress(t->compressor, in, size, out, capacity);
  if (!t->zlib_ok) {
    if (deflateInit(&t->zlib, kZlibLevel) != Z_OK) return 0;
    t->zlib_ok = true;
  }
  const std::size_t z = zlib_stream(&t->zlib, in, size, out, capacity);
  if (z == 0) return 0;
  t->spare.resize(capacity);
  const std::size_t d = libdeflate_zlib_compress(t->compressor, in, size, t->spare.data(), capacity);
  if (d == 0 || d >= z) return z;
  std::memcpy(out, t->spare.data(), d);
  return d;
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace drx::image

// The PNG stream through zlib, for builds without libdeflate (the Windows programs):
// one z_stream a thread for each effort, reset for each image. Level 6 over one
// fixed filter is the lowest that keeps large textures' files no larger than zlib's
// level 8 over filters chosen per row; small and tiny ones take level 9.
#include <zlib.h>

#include <limits>
#include <new>

#include "deflate.h"
#include "zlib_stream.h"

namespace drx::image {

namespace {

constexpr int kFastLevel = 6, kThoroughLevel = 9;
z_stream* self(void* s) { return static_cast<z_stream*>(s); }

z_stream* make(int level) {
  auto* z = new (std::nothrow) z_stream{};
  if (!z) return nullptr;
  if (deflateInit(z, level) != Z_OK) {
    delete z;
    return nullptr;
  }
  return z;
}

void free_stream(void* s) {
  if (!s) return;
  deflateEnd(self(s));
  delete self(s);
}

}  // namespace

Deflater::Deflater() : fast_(make(kFastLevel)) {}

Deflater::~Deflater() {
  free_stream(fast_);
  free_stream(thorough_);
}

std::size_t Deflater::bound(std::size_t size) const {
  // Stored blocks bound every level alike; the few bytes between the levels' own
  // bounds are not worth a second stream here.
  if (size > std::numeric_limits<uLong>::max()) return 0;
  const uLong a = deflateBound(self(fast_), static_cast<uLong>(size));
  const uLong b = compressBound(static_cast<uLong>(size));
  return a > b ? a : b;
}

std::size_t Deflater::compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity,
                               Effort effort) {
  if (effort != kFast && !thorough_) thorough_ = make(kThoroughLevel);
  z_stream* z = self(effort == kFast ? fast_ : thorough_);
  if (!z) return 0;
  return zlib_stream(z, in, size, out, capacity);
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const uInt n = size > (1u << 30) ? 1u << 30 : static_cast<uInt>(size);
    crc = static_cast<std::uint32_t>(::crc32(crc, data, n));
    data += n;
    size -= n;
  }
  return crc;
}

}  // namespace drx::image

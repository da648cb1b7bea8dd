// The PNG stream through zlib, for builds without libdeflate (the Windows programs):
// one z_stream a thread, reset for each image. Level 6 is the lowest that keeps
// textures' files no larger than zlib's level 8 over filters chosen per row.
#include <zlib.h>

#include <limits>
#include <new>

#include "deflate.h"

namespace drx::image {

namespace {
constexpr int kLevel = 6;
z_stream* self(void* s) { return static_cast<z_stream*>(s); }
}  // namespace

Deflater::Deflater() {
  auto* z = new (std::nothrow) z_stream{};
  if (!z) return;
  if (deflateInit(z, kLevel) != Z_OK) {
    delete z;
    return;
  }
  state_ = z;
}

Deflater::~Deflater() {
  if (!state_) return;
  deflateEnd(self(state_));
  delete self(state_);
}

std::size_t Deflater::bound(std::size_t size) const {
  return deflateBound(self(state_), static_cast<uLong>(size));
}

std::size_t Deflater::compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity) {
  z_stream* z = self(state_);
  if (size > std::numeric_limits<uInt>::max() || capacity > std::numeric_limits<uInt>::max()) return 0;
  if (deflateReset(z) != Z_OK) return 0;
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = static_cast<uInt>(size);
  z->next_out = out;
  z->avail_out = static_cast<uInt>(capacity);
  if (deflate(z, Z_FINISH) != Z_STREAM_END) return 0;
  return capacity - z->avail_out;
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

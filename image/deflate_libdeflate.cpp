// The PNG stream through libdeflate at level 1: on textures it is both faster and
// smaller than zlib's level 8 over the five adaptive row filters.
#include <libdeflate.h>

#include "deflate.h"

namespace drx::image {

namespace {
constexpr int kLevel = 1;
libdeflate_compressor* self(void* s) { return static_cast<libdeflate_compressor*>(s); }
}  // namespace

Deflater::Deflater() : state_(libdeflate_alloc_compressor(kLevel)) {}
Deflater::~Deflater() {
  if (state_) libdeflate_free_compressor(self(state_));
}

std::size_t Deflater::bound(std::size_t size) const { return libdeflate_zlib_compress_bound(self(state_), size); }

std::size_t Deflater::compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity) {
  return libdeflate_zlib_compress(self(state_), in, size, out, capacity);
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace drx::image

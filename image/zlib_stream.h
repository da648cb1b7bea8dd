// One zlib stream of a whole PNG image's filtered rows, through a z_stream made
// once and reset for each image: for both deflate back ends.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace drx::image {

// The stream of `in` into `out`; 0 when it does not fit or zlib fails.
inline std::size_t zlib_stream(z_stream* z, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                               std::size_t capacity) {
  if (size > std::numeric_limits<uInt>::max() || capacity > std::numeric_limits<uInt>::max()) return 0;
  if (deflateReset(z) != Z_OK) return 0;
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = static_cast<uInt>(size);
  z->next_out = out;
  z->avail_out = static_cast<uInt>(capacity);
  if (deflate(z, Z_FINISH) != Z_STREAM_END) return 0;
  return capacity - z->avail_out;
}

}  // namespace drx::image

// The zlib stream inside a PNG's IDAT chunk and the chunks' CRC-32, from whichever
// deflate library the build links (CMake picks the source file of this header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace drx::image {

// The compressors of one thread, kept for every image that thread encodes, each at
// one fixed level, so that the same bytes always give the same stream.
class Deflater {
 public:
  // Fast for large images; thorough, many times slower a byte, for small ones; for
  // tiny ones (a few KiB) whatever gives the shortest stream.
  enum Effort { kFast, kThorough, kTiny };

  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return fast_ != nullptr; }
  // The most bytes the stream of `size` input bytes can take, at either effort.
  std::size_t bound(std::size_t size) const;
  // The zlib stream of `in` into `out` (`capacity` >= bound(size)): its length,
  // 0 when compression fails.
  std::size_t compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity,
                       Effort effort);

 private:
  void* fast_ = nullptr;
  // Made on the first small image.
  void* thorough_ = nullptr;
};

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace drx::image

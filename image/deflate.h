// The zlib stream inside a PNG's IDAT chunk and the chunks' CRC-32, from whichever
// deflate library the build links (CMake picks the source file of this header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace drx::image {

// One compressor of one thread, kept for every image that thread encodes, at the
// build's one level, so that the same bytes always give the same stream.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return state_ != nullptr; }
  // The most bytes the stream of `size` input bytes can take.
  std::size_t bound(std::size_t size) const;
  // The zlib stream of `in` into `out` (`capacity` >= bound(size)): its length,
  // 0 when compression fails.
  std::size_t compress(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity);

 private:
  void* state_ = nullptr;
};

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace drx::image

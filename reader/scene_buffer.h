// The loaded scene file, read only through bounds-checked accessors: no read can
// pass the end of the file, whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "backend.h"

namespace drx {

// Truncated (backend.h) is thrown when a record, name or count needs bytes the
// file does not have.

class SceneBuffer {
 public:
  SceneBuffer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t size() const { return size_; }
  // Remaining size against need, so that no sum can wrap.
  bool has(std::size_t pos, std::size_t n) const { return pos <= size_ && n <= size_ - pos; }
  void need(std::size_t pos, std::size_t n) const {
    if (!has(pos, n)) throw Truncated{pos, n};
  }
  // The end of [pos, pos + n) cut at the end of the file, for dumps.
  std::size_t clamp(std::size_t pos, std::size_t n) const {
    if (pos >= size_) return pos;
    return n <= size_ - pos ? pos + n : size_;
  }

  const std::uint8_t* bytes(std::size_t pos, std::size_t n) const {
    need(pos, n);
    return data_ + pos;
  }
  std::uint8_t u8(std::size_t pos) const { return *bytes(pos, 1); }
  std::uint16_t u16(std::size_t pos) const {
    const std::uint8_t* p = bytes(pos, 2);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
  std::int16_t i16(std::size_t pos) const { return static_cast<std::int16_t>(u16(pos)); }
  std::uint32_t u32(std::size_t pos) const {
    const std::uint8_t* p = bytes(pos, 4);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::int32_t i32(std::size_t pos) const { return static_cast<std::int32_t>(u32(pos)); }
  float f32(std::size_t pos) const {
    const std::uint32_t bits = u32(pos);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Type and block codes are stored most significant byte first.
  std::uint32_t code(std::size_t pos, int width) const {
    const std::uint8_t* p = bytes(pos, static_cast<std::size_t>(width));
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace drx

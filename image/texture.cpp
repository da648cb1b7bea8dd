// The kind of a texture file from its head, and its declared size checked there,
// so that neither junk nor a huge image is read past its first bytes.
#include "texture.h"

#include "tga.h"

#include <utility>

namespace drx::image {

namespace {

std::uint32_t u16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

bool tga_name(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  const char* want = ".tga";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != want[i]) return false;
  }
  return true;
}

std::string too_large(const char* kind, long long width, long long height) {
  return std::string(kind) + " dimensions " + std::to_string(width) + " x " + std::to_string(height) +
         " outside 1 x 1 to " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide);
}

}  // namespace

Head read_head(const std::uint8_t* head, std::size_t size, std::string_view name) {
  Head h;
  if (size >= 2 && head[0] == 'B' && head[1] == 'M') {
    // The sides of the two header forms; anything shorter or odder is the
    // decoder's to report.
    if (size >= 26) {
      long long width, height;
      if (u32(head + 14) == 12) {
        width = u16(head + 18);
        height = u16(head + 20);
      } else {
        width = static_cast<std::int32_t>(u32(head + 18));
        height = static_cast<std::int32_t>(u32(head + 22));
        if (height < 0) height = -height;
      }
      if (width > kMaxSide || height > kMaxSide) h.error = too_large("BMP", width, height);
    }
    return h;
  }
  if (tga_name(name) || looks_like_tga(head, size)) {
    h.kind = Kind::kTga;
    h.error = tga_header_problem(head, size);
    return h;
  }
  h.error = "not a BMP file";
  return h;
}

Decoded decode(Kind kind, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> storage) {
  return kind == Kind::kTga ? decode_tga(data, size, kMaxSide, std::move(storage))
                            : decode_bmp(data, size, kMaxSide, std::move(storage));
}

bool alpha_varies(const Decoded& d) {
  for (std::size_t i = 7; i < d.rgba.size(); i += 4) {
    if (d.rgba[i] != d.rgba[3]) return true;
  }
  return false;
}

}  // namespace drx::image

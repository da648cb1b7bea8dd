// A texture file of the scene: which decoder reads it, known from its first bytes
// before the rest is read, and its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bmp.h"

namespace drx::image {

enum class Kind { kBmp, kTga };

// The first bytes of a file that tell its kind and its declared size.
constexpr std::size_t kHeadBytes = 512;

struct Head {
  Kind kind = Kind::kBmp;
  // Empty when the decoder of `kind` is to read the file; else why the file is
  // refused from its head alone: neither a BMP nor a TGA, a TGA header of a form
  // not read, or an image larger than kMaxSide x kMaxSide.
  std::string error;
};

// From the first `size` bytes of a file (all of it when shorter than kHeadBytes)
// found under `name`: a file that begins with "BM" is a BMP; a file named *.tga (any
// letter case), or one whose head is a TGA header decode_tga knows, is a TGA; any
// other is "not a BMP file".
Head read_head(const std::uint8_t* head, std::size_t size, std::string_view name);

// The pixels into `storage` as decode_bmp takes it.
Decoded decode(Kind kind, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> storage = {});

// Whether two pixels differ in alpha: such a texture is drawn blended, one of a
// single alpha (opaque or not) as opaque.
bool alpha_varies(const Decoded& d);

}  // namespace drx::image

// Decodes the Truevision TGA files among the scene's textures into 8-bit RGBA
// pixels; an unknown form or a damaged file is an error text, never a bad read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp.h"

namespace drx::image {

// The forms read:
//   - image types 1, 2 and 3 (colour-mapped, true-colour, grey) and their
//     run-length forms 9, 10 and 11, whose packets may run on from one row into
//     the next;
//   - 8-bit indices into a colour map of 15, 16, 24 or 32-bit entries (its first
//     index as the header gives it), 8-bit grey, and 15, 16, 24 and 32-bit pixels
//     B G R (A), 5 bits a colour in 15 and 16 bits;
//   - rows bottom-up or top-down, and right to left, as the descriptor byte says.
// Choices where files differ in practice:
//   - the alpha of 16 and 32-bit pixels and colour-map entries is the top bit or
//     the fourth byte, but an image whose alpha is 0 everywhere is opaque: many
//     writers leave it 0 while their descriptor claims no alpha;
//   - an index outside the colour map is opaque black;
//   - the file's footer, extension area and ID field are skipped.
// Images wider or taller than `max_side` (at most kMaxSide) are refused, before any
// pixel memory is taken; `storage` as for decode_bmp.
Decoded decode_tga(const std::uint8_t* data, std::size_t size, std::uint32_t max_side = kMaxSide,
                   std::vector<std::uint8_t> storage = {});

// Why the first 18 bytes of a file (`size` of them, fewer in a short file) are
// no header decode_tga reads, its form or its size; empty when they are one.
std::string tga_header_problem(const std::uint8_t* data, std::size_t size, std::uint32_t max_side = kMaxSide);

// Whether the first 18 bytes of a file read as a TGA header of a form decode_tga
// knows: a file without the "BM" of a BMP may then be tried as a TGA whatever its
// name (TGA files have no signature).
bool looks_like_tga(const std::uint8_t* data, std::size_t size);

}  // namespace drx::image

// TGA decoding: the header, the colour map, and the pixels plain or run-length,
// each read checked against what is left of the file.
#include "tga.h"

#include <array>
#include <new>
#include <string>
#include <utility>

namespace drx::image {

namespace {

// Put together from single bytes, so p needs no alignment: 02 01 is 258.
std::uint32_t u16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

// A fresh result with no pixels and sides of 0, so a failure halfway through the pixels hands out
// none of those already written.
Decoded fail(std::string why) {
  Decoded d;
  d.error = std::move(why);
  return d;
}

std::string number(long long v) { return std::to_string(v); }

using Colour = std::array<std::uint8_t, 4>;

// Widens 5 bits to 8 by repeating the top ones: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 =
// 132.
std::uint8_t five(std::uint32_t v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }

// One pixel or colour-map entry of `bits` (15, 16, 24, 32) as stored, B G R (A).
Colour colour(const std::uint8_t* p, unsigned bits) {
  switch (bits) {
    case 15:
    case 16: {
      const std::uint32_t v = u16(p);
      // Red is in the high bits: 0xfc00 at 16 bits is 255, 0, 0 with alpha 255, while at 15 bits
      // the top bit is ignored and alpha is 0.
      return {five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31),
              static_cast<std::uint8_t>(bits == 16 && (v & 0x8000) ? 255 : 0)};
    }
    case 24:
      // The 0 only fills the place: has_alpha is false for 24 bits, so decode_tga sets the alpha
      // to 255 at its end.
      return {p[2], p[1], p[0], 0};
    default:
      return {p[2], p[1], p[0], p[3]};
  }
}

bool has_alpha(unsigned bits) { return bits == 16 || bits == 32; }

// The header's fields as decode_tga uses them, filled only after tga_header_problem has passed the
// header. `type` is without the run-length bit, which is in `rle`; without a colour map,
// `map_bits` and `map_length` are 0.
struct Form {
  unsigned type = 0;   // 1, 2 or 3
  bool rle = false;
  unsigned bits = 0;   // of a pixel in the file
  unsigned map_bits = 0;
  std::uint32_t map_first = 0, map_length = 0;
};

// Why the header's form is not one decode_tga knows; empty when it is.
std::string unsupported(const std::uint8_t* h) {
  // Reads as far as byte 16, so callers check for the 18 header bytes first.
  const unsigned map_type = h[1], type = h[2], map_bits = h[7], bits = h[16];
  if (map_type > 1) return "colour map type " + number(map_type);
  // Bit 3 marks run-length data: types 9, 10 and 11 are 1, 2 and 3 compressed. Type 8 becomes 0
  // and is refused below.
  const unsigned base = type & ~8u;
  if (type == 0) return "no image data";
  if (base < 1 || base > 3 || type > 11) return "image type " + number(type);
  if (base == 1) {
    if (map_type != 1) return "colour-mapped image without a colour map";
    if (bits != 8) return "colour-mapped image of " + number(bits) + " bits per pixel";
  } else if (base == 3) {
    if (bits != 8) return "grey image of " + number(bits) + " bits per pixel";
  } else if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
    return "true-colour image of " + number(bits) + " bits per pixel";
  }
  // Checked for true-colour and grey images too: they don't use a map, but decode_tga needs its
  // entry size to step over it to the pixels.
  if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) {
    return "colour map of " + number(map_bits) + "-bit entries";
  }
  return "";
}

}  // namespace

// TGA has no signature at its start, so a file is taken for one only when several header fields
// are plausible together; read_head asks this when the name does not end in .tga.
bool looks_like_tga(const std::uint8_t* data, std::size_t size) {
  if (size < 18) return false;
  if (!unsupported(data).empty()) return false;
  // No map: its fields are zero in every writer's files.
  if (data[1] == 0 && (u16(data + 5) != 0 || data[7] != 0)) return false;
  // Both sides must be at least 1 and the top two bits of the descriptor byte clear. A side above
  // the limit still passes here, so that tga_header_problem can report it as a TGA of the wrong
  // size.
  return u16(data + 12) != 0 && u16(data + 14) != 0 && (data[17] & 0xc0) == 0;
}

std::string tga_header_problem(const std::uint8_t* data, std::size_t size, std::uint32_t max_side) {
  // A caller can lower the limit but not raise it above kMaxSide, which also bounds the size
  // arithmetic in decode_tga.
  if (max_side > kMaxSide) max_side = kMaxSide;
  if (size < 18) return "truncated TGA header";
  const std::string form = unsupported(data);
  if (!form.empty()) return "unsupported TGA form: " + form;
  const std::uint32_t width = u16(data + 12), height = u16(data + 14);
  if (width < 1 || height < 1 || width > max_side || height > max_side) {
    return "TGA dimensions " + number(width) + " x " + number(height) + " outside 1 x 1 to " + number(max_side) +
           " x " + number(max_side);
  }
  return "";
}

Decoded decode_tga(const std::uint8_t* data, std::size_t size, std::uint32_t max_side,
                   std::vector<std::uint8_t> storage) {
  // From here on the header is whole, its depths are among those `colour` handles, and both sides
  // are from 1 to the limit.
  const std::string problem = tga_header_problem(data, size, max_side);
  if (!problem.empty()) return fail(problem);
  const std::uint8_t* h = data;
  Form f;
  f.type = h[2] & ~8u;
  f.rle = (h[2] & 8) != 0;
  f.bits = h[16];
  const bool mapped = h[1] == 1;
  f.map_first = u16(h + 3);
  f.map_length = mapped ? u16(h + 5) : 0;
  f.map_bits = mapped ? h[7] : 0;
  const std::uint32_t width = u16(h + 12), height = u16(h + 14);
  const bool top_down = (h[17] & 0x20) != 0, right_to_left = (h[17] & 0x10) != 0;

  // The first header byte is the length of an ID field between the header and the colour map. Once
  // size >= pos is known, `size - pos` cannot wrap, and each later step forward is checked to keep
  // it so.
  std::size_t pos = 18 + std::size_t{h[0]};
  if (size < pos) return fail("truncated TGA ID field");
  // Rounded up to whole bytes, so a 15-bit entry takes 2; 0 without a map, which makes map_bytes 0
  // as well.
  const std::size_t map_entry = (f.map_bits + 7) / 8;
  const std::size_t map_bytes = map_entry * f.map_length;
  if (size - pos < map_bytes) {
    return fail("truncated TGA colour map: " + number(static_cast<long long>(map_bytes)) + " bytes needed at byte " +
                number(static_cast<long long>(pos)) + ", " + number(static_cast<long long>(size - pos)) + " there");
  }
  // Only the entries an 8-bit index can reach are kept; the rest are opaque black.
  std::array<Colour, 256> palette;
  palette.fill(Colour{0, 0, 0, 255});
  bool alpha = f.type == 1 ? has_alpha(f.map_bits) : has_alpha(f.bits);
  if (f.type == 1) {
    for (std::uint32_t i = 0; i < f.map_length; ++i) {
      // The map's first entry stands for index map_first: with map_first 16, entry 0 goes to
      // palette[16], and pixels of 0 to 15 stay black.
      const std::uint32_t index = f.map_first + i;
      if (index > 255) break;
      palette[index] = colour(data + pos + i * map_entry, f.map_bits);
    }
  }
  // The map is stepped over whole, even when the image does not use it or its entries go past
  // index 255.
  pos += map_bytes;

  const std::size_t bytes = (f.bits + 7) / 8;
  const std::size_t pixels = std::size_t{width} * height;
  // Counts the whole pixels left: 100 bytes at 3 a pixel hold 33. TGA rows have no padding, so one
  // count covers the image. Run-length data has no size known beforehand and is checked packet by
  // packet.
  if (!f.rle && (size - pos) / bytes < pixels) {
    return fail("truncated TGA pixel data: " + number(static_cast<long long>(pixels * bytes)) +
                " bytes needed at byte " + number(static_cast<long long>(pos)) + ", " +
                number(static_cast<long long>(size - pos)) + " there");
  }

  Decoded d;
  d.width = width;
  d.height = height;
  // Every pixel is written below, so what the storage held may stay until then.
  d.rgba = std::move(storage);
  try {
    d.rgba.resize(pixels * 4);
  } catch (const std::bad_alloc&) {
    return fail("no memory for " + number(width) + " x " + number(height) + " pixels");
  }
  // The pixel of the file's i-th place: rows in the file's order, each from its
  // first stored pixel on.
  const auto place = [&](std::size_t i) {
    const std::uint32_t row = static_cast<std::uint32_t>(i / width), col = static_cast<std::uint32_t>(i % width);
    // In a bottom-up image 4 wide and 3 high, stored left to right, i = 1 is row 0, column 1, so y
    // = 2, x = 1 and the offset is (2 * 4 + 1) * 4 = 36.
    const std::uint32_t y = top_down ? row : height - 1 - row;
    const std::uint32_t x = right_to_left ? width - 1 - col : col;
    return d.rgba.data() + (std::size_t{y} * width + x) * 4;
  };
  const auto read = [&](const std::uint8_t* p) -> Colour {
    // A one-byte index cannot pass the end of the 256 entries, so it needs no check, whatever the
    // length of the file's map.
    if (f.type == 1) return palette[*p];
    if (f.type == 3) return {*p, *p, *p, 255};
    return colour(p, f.bits);
  };
  if (!f.rle) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const Colour c = read(data + pos + i * bytes);
      std::uint8_t* out = place(i);
      out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = c[3];
    }
  } else {
    std::size_t i = 0;
    // Counts pixels of the whole image, not of a row, so a packet may run on from one row into the
    // next.
    while (i < pixels) {
      const std::size_t here = pos;
      if (size - pos < 1) return fail("TGA run-length data ends at pixel " + number(static_cast<long long>(i)) + " of " + number(static_cast<long long>(pixels)));
      const unsigned packet = data[pos++];
      // The low seven bits hold the count less one, so a packet has 1 to 128 pixels: 0x83 is one
      // stored pixel repeated 4 times, 0x03 is 4 pixels stored one after another.
      const std::size_t n = (packet & 0x7f) + 1u;
      // Must come before the loop below, which writes n pixels without looking at the end of the
      // image.
      if (n > pixels - i) return fail("TGA packet past the last pixel at byte " + number(static_cast<long long>(here)));
      const std::size_t need = packet & 0x80 ? bytes : n * bytes;
      if (size - pos < need) return fail("TGA run-length data ends inside a packet at byte " + number(static_cast<long long>(here)));
      for (std::size_t k = 0; k < n; ++k, ++i) {
        // A run reads the same stored pixel each time; a plain packet moves on by one.
        const Colour c = read(data + pos + (packet & 0x80 ? 0 : k * bytes));
        std::uint8_t* out = place(i);
        out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = c[3];
      }
      pos += need;
    }
  }
  // These forms store no alpha, and `colour` left 0 for some of them, so every pixel is made
  // opaque.
  if (!alpha || f.type == 3) {
    for (std::size_t i = 3; i < d.rgba.size(); i += 4) d.rgba[i] = 255;
  } else {
    bool any = false;
    for (std::size_t i = 3; i < d.rgba.size() && !any; i += 4) any = d.rgba[i] != 0;
    // An alpha of 0 in every pixel is taken as a channel left unfilled, and the image is made
    // opaque rather than wholly invisible. A single nonzero alpha keeps all of them as stored.
    if (!any) {
      for (std::size_t i = 3; i < d.rgba.size(); i += 4) d.rgba[i] = 255;
    }
  }
  return d;
}

}  // namespace drx::image

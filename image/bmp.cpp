// BMP decoding: the headers, the palette, the colour masks, the uncompressed rows
// and the RLE8 and RLE4 streams, each read checked against what is left of the file.
#include "bmp.h"

#include <array>
#include <bit>
#include <cstdio>
#include <new>
#include <utility>

namespace drx::image {

namespace {

// Values of the header's compression field that the code names. kRgb is also what a 12-byte header
// gets, since it has no such field.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5,
                        kAlphaBitfields = 6;

// Bytes are joined by hand, low byte first, so the result depends neither on the host's byte order
// nor on the alignment of p. The caller must have checked that the bytes are there.
std::uint32_t u16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Every refusal goes through here. It starts from a fresh result, so no half-decoded pixels leave
// with the message.
Decoded fail(std::string why) {
  Decoded d;
  d.error = std::move(why);
  return d;
}

std::string number(long long v) { return std::to_string(v); }
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
  return text;
}

// One colour mask: where its bits sit in the pixel and how many there are.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // The channel's value widened or narrowed to 8 bits; `none` without a mask.
  std::uint8_t value(std::uint32_t pixel, std::uint8_t none) const {
    // A missing mask must be caught first: its `bits` is 0, and the widening loop below would then
    // never advance `filled`.
    if (mask == 0) return none;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Channels of 8 bits or more keep their top 8: a 10-bit value is shifted right by 2.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    // Repeating the bits maps the largest value to 255 and 0 to 0.
    std::uint32_t wide = 0;
    int filled = 0;
    // With 5 bits and v = 16, two passes give 16 << 5 | 16 = 528 with 10 bits filled, and 528 >> 2
    // is 132. For v = 31 the same steps give 1023 >> 2 = 255.
    while (filled < 8) {
      wide = wide << bits | v;
      filled += bits;
    }
    return static_cast<std::uint8_t>(wide >> (filled - 8));
  }
};

// False when the mask's bits are not one run.
bool make_channel(std::uint32_t mask, Channel& c) {
  // The old contents are cleared first, so a zero mask leaves a channel that reports itself absent
  // through `mask`, and this counts as success.
  c = Channel{};
  if (mask == 0) return true;
  c.mask = mask;
  c.shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> c.shift;
  c.bits = std::popcount(run);
  // A run of ones plus 1 shares no bit with the run: 0x03e0 shifts down to 31, and 31 & 32 is 0. A
  // mask of 5 has a gap, and 5 & 6 is 4, so it is refused. A full 32-bit mask wraps to 0 in the
  // addition and passes.
  return (run & (run + 1)) == 0;
}

using Colour = std::array<std::uint8_t, 4>;

// What the row decoders need from the headers. decode_bmp has checked offset, sizes and masks by
// the time they see it, and they rely on that instead of testing again.
struct Layout {
  std::size_t offset = 0;  // of the pixel data
  std::uint32_t width = 0, height = 0;
  unsigned bits = 0;
  bool top_down = false;
  std::array<Colour, 256> palette{};
  Channel channel[4];  // R G B A, for 16 and 32 bits
};

// Maps a row in file order to its place in the output, which runs from the top down. In a
// bottom-up file of height 3, file row 0 lands on output row 2. file_row must be below the height,
// or the subtraction wraps.
std::uint8_t* row_start(Decoded& d, const Layout& l, std::uint32_t file_row) {
  const std::uint32_t y = l.top_down ? file_row : l.height - 1 - file_row;
  return d.rgba.data() + static_cast<std::size_t>(y) * l.width * 4;
}

void put(std::uint8_t* px, const Colour& c) {
  px[0] = c[0];
  px[1] = c[1];
  px[2] = c[2];
  px[3] = c[3];
}

// Reads without bounds checks: decode_bmp has already made sure that the rows fit in the file, the
// last one without its padding.
void decode_rows(const std::uint8_t* data, const Layout& l, std::size_t stride, Decoded& d) {
  for (std::uint32_t r = 0; r < l.height; ++r) {
    const std::uint8_t* in = data + l.offset + r * stride;
    std::uint8_t* out = row_start(d, l, r);
    for (std::uint32_t x = 0; x < l.width; ++x, out += 4) {
      switch (l.bits) {
        case 1:
          // The leftmost pixel is in the highest bit. For x = 10 this takes byte 1 and shifts it
          // right by 7 - 2 = 5.
          put(out, l.palette[in[x >> 3] >> (7 - (x & 7)) & 1]);
          break;
        case 4:
          // Even pixels sit in the high four bits of a byte, odd ones in the low four. The & 15
          // trims both cases.
          put(out, l.palette[(x & 1 ? in[x >> 1] : in[x >> 1] >> 4) & 15]);
          break;
        case 8:
          put(out, l.palette[in[x]]);
          break;
        case 24:
          // The file stores blue, green, red; the output wants red first, and alpha is set to
          // opaque.
          put(out, {in[3 * x + 2], in[3 * x + 1], in[3 * x], 255});
          break;
        default: {
          const std::uint32_t p = l.bits == 16 ? u16(in + 2 * x) : u32(in + 4 * x);
          // A missing colour mask yields 0 but a missing alpha mask yields 255, so pictures
          // without alpha come out opaque.
          put(out, {l.channel[0].value(p, 0), l.channel[1].value(p, 0), l.channel[2].value(p, 0),
                    l.channel[3].value(p, 255)});
        }
      }
    }
  }
}

// RLE8 and RLE4: pairs (count, index) and escapes (0, 0) end of line, (0, 1) end
// of bitmap, (0, 2, dx, dy) delta and (0, n, n indices) absolute, padded to 2 bytes.
// A stream may end without the end of bitmap once every row is done.
std::string decode_rle(const std::uint8_t* data, std::size_t size, const Layout& l, Decoded& d) {
  const bool rle8 = l.bits == 8;
  // Deltas and early line ends skip pixels without writing them. Filling everything first gives
  // those pixels colour 0 instead of whatever the reused storage held.
  for (std::size_t i = 0; i < d.rgba.size(); i += 4) put(&d.rgba[i], l.palette[0]);
  std::size_t pos = l.offset;
  std::uint32_t x = 0, y = 0;  // y counts rows in the file's order, bottom row first
  const auto at = [&](std::size_t p) { return " at byte " + number(static_cast<long long>(p)); };
  for (;;) {
    const std::size_t here = pos;
    // pos never passes size, since the offset was checked by the caller and each advance below is
    // checked before it is made; the subtraction therefore cannot wrap.
    if (size - pos < 2) {
      if (y >= l.height) return "";
      return "RLE data ends before the end of the bitmap" + at(here);
    }
    const std::uint32_t n = data[pos], v = data[pos + 1];
    pos += 2;
    if (n > 0) {
      if (y >= l.height) return "RLE run past the last row" + at(here);
      // x stays at or below the width, so width - x cannot wrap. A run may end exactly at the
      // row's edge, but it never spills into the next row: only an end of line or a delta moves y.
      if (n > l.width - x) return "RLE run past the end of a row" + at(here);
      std::uint8_t* out = row_start(d, l, y) + static_cast<std::size_t>(x) * 4;
      for (std::uint32_t i = 0; i < n; ++i, out += 4) {
        // In RLE4 the byte holds two indices that alternate along the run, high half first: a
        // count of 3 with 0x12 gives 1, 2, 1.
        put(out, l.palette[rle8 ? v : i & 1 ? v & 15 : v >> 4]);
      }
      x += n;
    } else if (v == 0) {
      if (y >= l.height) return "RLE end of line past the last row" + at(here);
      x = 0;
      ++y;
    } else if (v == 1) {
      return "";
    } else if (v == 2) {
      if (size - pos < 2) return "RLE data ends inside a delta" + at(here);
      const std::uint32_t dx = data[pos], dy = data[pos + 1];
      pos += 2;
      // Landing exactly on the right edge or just past the last row is allowed here; a later run
      // that tries to draw there is refused by its own checks.
      if (dx > l.width - x || dy > l.height - y) return "RLE delta past the image" + at(here);
      x += dx;
      y += dy;
    } else {
      // RLE4 packs two indices a byte, rounded up: 5 indices take 3 bytes, and the padding makes
      // that 4. The check includes the padding byte.
      const std::size_t bytes = rle8 ? v : (v + 1) / 2;
      if (size - pos < bytes + (bytes & 1)) return "RLE data ends inside an absolute run" + at(here);
      if (y >= l.height) return "RLE absolute run past the last row" + at(here);
      if (v > l.width - x) return "RLE absolute run past the end of a row" + at(here);
      std::uint8_t* out = row_start(d, l, y) + static_cast<std::size_t>(x) * 4;
      for (std::uint32_t i = 0; i < v; ++i, out += 4) {
        const std::uint8_t b = data[pos + (rle8 ? i : i / 2)];
        put(out, l.palette[rle8 ? b : i & 1 ? b & 15 : b >> 4]);
      }
      pos += bytes + (bytes & 1);
      x += v;
    }
  }
}

}  // namespace

// Checks run from the headers to the pixel data, and each later step relies on the earlier ones.
// The output is allocated only after dimensions, masks, palette and, for uncompressed files, the
// data length have passed.
Decoded decode_bmp(const std::uint8_t* data, std::size_t size, std::uint32_t max_side,
                   std::vector<std::uint8_t> storage) {
  if (max_side > kMaxSide) max_side = kMaxSide;
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return fail("not a BMP file");
  // 18 bytes reach through the header size field at byte 14, which is read next.
  if (size < 18) return fail("truncated BMP header");
  const std::uint32_t offset = u32(data + 10);
  const std::uint32_t header = u32(data + 14);
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 108 && header != 124) {
    return fail("unsupported BMP header size " + number(header));
  }
  if (size - 14 < header) return fail("truncated BMP header");
  const std::uint8_t* h = data + 14;

  Layout l;
  // Wider than the 32-bit fields, so that negating the smallest stored height below cannot
  // overflow.
  long long width, height;
  std::uint32_t compression = kRgb, colours = 0;
  std::size_t entry = 4;  // bytes of a palette entry: B G R and one unused
  if (header == 12) {
    width = u16(h + 4);
    height = u16(h + 6);
    l.bits = u16(h + 10);
    entry = 3;
  } else {
    width = static_cast<std::int32_t>(u32(h + 4));
    height = static_cast<std::int32_t>(u32(h + 8));
    l.bits = u16(h + 14);
    compression = u32(h + 16);
    colours = u32(h + 32);
  }
  // A negative height marks rows stored from the top down. The 12-byte header's unsigned fields
  // never lead here.
  if (height < 0) {
    l.top_down = true;
    height = -height;
  }

  // pos marks the first byte after the headers, and after any masks that follow them; the palette
  // starts there.
  std::size_t pos = 14 + header;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  switch (compression) {
    case kRgb:
      if (l.bits == 16) {
        masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
      } else if (l.bits == 32) {
        masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
      } else if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24) {
        return fail("unsupported BMP form: " + number(l.bits) + " bits per pixel");
      }
      if (header == 12 && (l.bits == 16 || l.bits == 32)) {
        return fail("unsupported BMP form: " + number(l.bits) + " bits with a 12-byte header");
      }
      break;
    case kRle8:
    case kRle4:
      if (l.bits != (compression == kRle8 ? 8u : 4u)) {
        return fail("unsupported BMP form: RLE" + number(compression == kRle8 ? 8 : 4) + " with " +
                    number(l.bits) + " bits per pixel");
      }
      if (l.top_down) return fail("unsupported BMP form: RLE with top-down rows");
      break;
    case kBitfields:
    case kAlphaBitfields: {
      if (l.bits != 16 && l.bits != 32) {
        return fail("unsupported BMP form: colour masks with " + number(l.bits) + " bits per pixel");
      }
      const int count = compression == kBitfields ? 3 : 4;
      if (header == 40) {
        // The masks follow the header.
        if (size - pos < 4u * count) return fail("truncated BMP header");
        for (int i = 0; i < count; ++i) masks[i] = u32(data + pos + 4 * i);
        pos += 4u * count;
      } else {
        // Inside the header: R G B from 52 bytes on, A from 56.
        for (int i = 0; i < 3; ++i) masks[i] = u32(h + 40 + 4 * i);
        if (header >= 56) masks[3] = u32(h + 52);
      }
      break;
    }
    case kJpeg:
      return fail("unsupported BMP form: JPEG data");
    case kPng:
      return fail("unsupported BMP form: PNG data");
    case 11:
    case 12:
    case 13:
      return fail("unsupported BMP form: CMYK");
    default:
      return fail("unsupported BMP form: compression " + number(compression));
  }
  // A 16-bit pixel has no bits above the low 16, so a mask that reaches higher is refused.
  const std::uint32_t limit = l.bits == 16 ? 0xffffu : 0xffffffffu;
  for (int i = 0; i < 4; ++i) {
    if ((masks[i] & ~limit) != 0 || !make_channel(masks[i], l.channel[i])) {
      std::string m;
      for (int k = 0; k < 4; ++k) m += (k ? "/" : "") + hex(masks[k]);
      return fail("unsupported BMP form: " + number(l.bits) + " bits with masks " + m);
    }
  }

  if (width < 1 || height < 1 || width > max_side || height > max_side) {
    return fail("BMP dimensions " + number(width) + " x " + number(height) + " outside 1 x 1 to " +
                number(max_side) + " x " + number(max_side));
  }
  l.width = static_cast<std::uint32_t>(width);
  l.height = static_cast<std::uint32_t>(height);

  // Besides keeping pixels out of the headers, this keeps offset - pos from wrapping in the
  // palette count below.
  if (offset < pos) return fail("BMP pixel data offset " + number(offset) + " inside the headers");
  if (offset > size) return fail("BMP pixel data offset " + number(offset) + " past the end of the file");
  l.offset = offset;

  if (l.bits <= 8) {
    // Indices beyond the stored entries stay opaque black, so any index a pixel can hold finds a
    // valid colour.
    l.palette.fill(Colour{0, 0, 0, 255});
    std::size_t count = std::size_t{1} << l.bits;
    if (colours != 0 && colours < count) count = colours;
    // Some writers declare more entries than they store: the palette ends where
    // the pixels begin.
    if ((offset - pos) / entry < count) count = (offset - pos) / entry;
    if (count == 0) return fail("BMP palette missing");
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = data + pos + i * entry;
      l.palette[i] = Colour{e[2], e[1], e[0], 255};
    }
  }

  const bool rle = compression == kRle8 || compression == kRle4;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is
  // 4, and the stride is 16.
  const std::size_t stride = (static_cast<std::size_t>(l.width) * l.bits + 31) / 32 * 4;
  if (!rle) {
    // The last row may lack its padding. Two such rows need 16 + 15 = 31 bytes.
    const std::size_t need = (l.height - 1) * stride + (static_cast<std::size_t>(l.width) * l.bits + 7) / 8;
    if (size - offset < need) {
      return fail("truncated BMP pixel data: " + number(static_cast<long long>(need)) +
                  " bytes needed at byte " + number(offset) + ", " +
                  number(static_cast<long long>(size - offset)) + " there");
    }
  }

  Decoded d;
  d.width = l.width;
  d.height = l.height;
  // Every pixel is written below (an RLE file's are set to colour 0 first), so
  // what the storage held may stay until then.
  d.rgba = std::move(storage);
  try {
    d.rgba.resize(static_cast<std::size_t>(l.width) * l.height * 4);
  } catch (const std::bad_alloc&) {
    return fail("no memory for " + number(l.width) + " x " + number(l.height) + " pixels");
  }
  if (rle) {
    std::string e = decode_rle(data, size, l, d);
    if (!e.empty()) return fail(std::move(e));
  } else {
    decode_rows(data, l, stride, d);
  }
  return d;
}

}  // namespace drx::image

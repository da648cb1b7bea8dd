// The BMP fixtures: a writer of each form and the pixels each file stands for.
#include "bmp_fixtures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

// The expected colours come from the values the writer stores (palette entries,
// channel values widened to 8 bits by a rule for each width), not from a decoder;
// for RLE, from pictures drawn as text beside the byte streams.

namespace drxtest {

// Hashes a position and a salt, with wraparound in 32 bits, so the same arguments give the same
// value on each run and no random state is kept. The salt separates uses: write takes 0 for
// palette indices, 1 for 24-bit pixels, 1 to 4 for masked channels and 9 for junk bits. All zeros
// hash to 0, so pixel (0,0) of a palette picture has index 0.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t v = x * 0x9e3779b1u ^ y * 0x85ebca77u ^ salt * 0xc2b2ae3du;
  v ^= v >> 15;
  v *= 0x2c1b3c6du;
  v ^= v >> 12;
  v *= 0x297a2d39u;
  v ^= v >> 15;
  return v;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as BMP and TGA store their numbers. Bits above the 16th are dropped without an
// error.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// Overwrites four bytes that are already there and does not grow the vector, so the placeholder
// has to be written first. The shift is by 8 * i, since the product binds tighter.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> 8 * i);
}

// Colour i of every palette: the red values of the first 16 differ, so that an RLE
// picture's indices are all told apart.
struct Rgb {
  std::uint8_t r, g, b;
};
// The casts keep the low 8 bits, so the values wrap: entry 0 is (5, 255, 31), and entry 16 has red
// 5 again but green 111 and blue 47. Both the writers and the expected pixels take their colours
// from here, so a change moves the two together.
Rgb palette_colour(unsigned i) {
  return {static_cast<std::uint8_t>(i * 16 + 5), static_cast<std::uint8_t>(255 - i * 9),
          static_cast<std::uint8_t>(i * 97 + 31)};
}

// An n-bit channel value as 8 bits, by the rule for each width.
std::uint8_t widen(std::uint32_t v, int bits) {
  // Expects v below 2^bits. Zero goes to 0 and the largest value to 255 at each width: 3 * 85 and
  // 15 * 17 are both 255.
  switch (bits) {
    case 1: return v ? 255 : 0;
    case 2: return static_cast<std::uint8_t>(v * 85);
    case 4: return static_cast<std::uint8_t>(v * 17);
    // The top bits are repeated in the low ones: 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7
    // = 255. A plain shift would end at 248.
    case 5: return static_cast<std::uint8_t>(v << 3 | v >> 2);
    case 6: return static_cast<std::uint8_t>(v << 2 | v >> 4);
    case 8: return static_cast<std::uint8_t>(v);
    case 10: return static_cast<std::uint8_t>(v >> 2);
  }
  // A mask of another width stops the fixture here instead of giving it an expected colour by a
  // made-up rule.
  throw std::logic_error("no widening rule for this channel width");
}

// One BMP variant without run-length coding. The defaults are a 40-byte header, BI_RGB and rows
// bottom-up, so an entry in make_all names just what differs.
struct Form {
  std::string name;
  std::uint32_t width, height;
  unsigned bits;
  unsigned header = 40;
  std::uint32_t compression = 0;  // 0 BI_RGB, 3 BI_BITFIELDS, 6 BI_ALPHABITFIELDS
  bool top_down = false;
  // Goes into the header as it stands, even when `stored` makes the palette another size. A
  // 12-byte header has no field for it.
  std::uint32_t clr_used = 0;
  unsigned stored = 0;   // palette entries written; 0: biClrUsed, or 2^bits when that is 0
  unsigned indices = 0;  // pixels use indices below this; 0: the stored entries
  // R G B and A masks, written after a 40-byte header, else inside it; BI_RGB's are
  // implied.
  std::vector<std::uint32_t> masks = {};
  unsigned gap = 0;  // junk bytes between the palette and the pixels
  // Copied to the fixture; it changes none of the bytes written.
  bool stb_reads = true;
};

// Writes the file and its expected RGBA in one pass from the same values. The order matters:
// headers with placeholders, masks, palette, gap, then the pixel offset, the rows, and the file
// size last.
BmpFixture write(const Form& f) {
  BmpFixture out;
  out.name = f.name;
  out.width = f.width;
  out.height = f.height;
  out.rgba.resize(std::size_t{f.width} * f.height * 4);
  out.stb_reads = f.stb_reads;

  std::vector<std::uint32_t> masks = f.masks;
  // Uncompressed 16 and 32 bits carry no masks in the file, but the pixel loop below works from
  // masks, so the implied ones are filled in here: 5-5-5, and 8-8-8 with the top byte unused.
  if (f.compression == 0 && f.bits == 16) masks = {0x7c00, 0x03e0, 0x001f};
  if (f.compression == 0 && f.bits == 32) masks = {0xff0000, 0xff00, 0xff};
  // Rows are rounded up to whole 32-bit words: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32 =
  // 6 words, so 24 bytes for 21 bytes of pixels.
  const std::size_t stride = (std::size_t{f.width} * f.bits + 31) / 32 * 4;

  Bytes& b = out.bytes;
  b = {'B', 'M'};
  put32(b, 0);  // file size, set below
  put32(b, 0);
  put32(b, 0);  // pixel data offset, set below
  // This header has 16-bit sizes and no room for compression, a colour count or a sign on the
  // height. A form using it must leave top_down and the masks at their defaults, or the rows would
  // not match what the header says.
  if (f.header == 12) {
    put32(b, 12);
    put16(b, f.width);
    put16(b, f.height);
    put16(b, 1);
    put16(b, f.bits);
  } else {
    put32(b, f.header);
    put32(b, f.width);
    // A negative height marks rows stored top first: height 3 is written as 0xfffffffd.
    put32(b, f.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(f.height)) : f.height);
    put16(b, 1);
    put16(b, f.bits);
    put32(b, f.compression);
    put32(b, static_cast<std::uint32_t>(stride * f.height));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, f.clr_used);
    put32(b, 0);
    if (f.header >= 52) {
      // The 52-byte header has room for R, G and B; the longer ones have an alpha mask too. Under
      // BI_RGB the fields are 0, and so is alpha when a form gives three masks.
      const std::size_t fields = f.header == 52 ? 3 : 4;
      for (std::size_t i = 0; i < fields; ++i) put32(b, f.compression != 0 && i < masks.size() ? masks[i] : 0);
    }
    if (f.header >= 108) put32(b, 0x73524742);  // "sRGB"; endpoints and gamma stay 0
    // Zero-fills the rest of the declared header, for instance from 74 to 138 bytes for the
    // 124-byte one. It has to come before the palette, which starts right behind the header.
    b.resize(14 + f.header);
    // Behind a 40-byte header the masks are extra data between header and palette. The list is
    // written whole, so its length must suit the compression: three masks for 3, four for 6.
    if (f.header == 40 && f.compression != 0) {
      for (std::uint32_t m : masks) put32(b, m);
    }
  }

  // An explicit count wins over biClrUsed, and that over the full 2^bits. info_8bit_short_palette
  // writes 16 entries this way while its header, with 0, stands for 256.
  const unsigned stored =
      f.bits > 8 ? 0 : f.stored ? f.stored : f.clr_used ? f.clr_used : 1u << f.bits;
  // May be larger than the stored count, so that some pixels point past the palette: six entries
  // and eight indices make 6 and 7 occur as well.
  const unsigned indices = f.indices ? f.indices : stored;
  for (unsigned i = 0; i < stored; ++i) {
    const Rgb c = palette_colour(i);
    b.insert(b.end(), {c.b, c.g, c.r});
    // Not 0 or 255, so a reader that takes this byte for alpha differs from the expected 255.
    // Entries behind a 12-byte header have three bytes and no such filler.
    if (f.header != 12) b.push_back(0xa5);  // unused
  }
  b.insert(b.end(), f.gap, 0xee);
  // The size so far is where the pixels begin, so this must stay after the gap and before the
  // first row. For info_4bit_6colours_topdown it is 54 + 6 * 4 + 8 = 86.
  set32(b, 10, static_cast<std::uint32_t>(b.size()));

  std::uint32_t all = 0;
  for (std::uint32_t m : masks) all |= m;
  for (std::uint32_t r = 0; r < f.height; ++r) {
    // r counts rows in the file and y rows in the picture, whose expected pixels run top first. At
    // height 3 bottom-up, the first file row is y = 2.
    const std::uint32_t y = f.top_down ? r : f.height - 1 - r;
    Bytes row;
    for (std::uint32_t x = 0; x < f.width; ++x) {
      std::uint8_t* px = &out.rgba[(std::size_t{y} * f.width + x) * 4];
      if (f.bits <= 8) {
        const unsigned index = pattern(x, y, 0) % indices;
        // An index past the stored entries is expected as black, whatever bytes follow the palette
        // in the file.
        const Rgb c = index < stored ? palette_colour(index) : Rgb{0, 0, 0};
        px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 255;
        const unsigned per_byte = 8 / f.bits;
        if (x % per_byte == 0) row.push_back(0);
        // The leftmost pixel takes the highest bits: with 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; with 1 bit, x = 0 shifts by 7. The zero byte pushed at the start of each group is
        // what the OR fills.
        row.back() |= static_cast<std::uint8_t>(index << (8 - f.bits - x % per_byte * f.bits));
      } else if (f.bits == 24) {
        const std::uint32_t v = pattern(x, y, 1);
        px[0] = static_cast<std::uint8_t>(v), px[1] = static_cast<std::uint8_t>(v >> 8);
        px[2] = static_cast<std::uint8_t>(v >> 16), px[3] = 255;
        // px holds R, G, B; the file wants B, G, R.
        row.insert(row.end(), {px[2], px[1], px[0]});
      } else {
        // The bits no mask covers hold junk.
        const std::uint32_t limit = f.bits == 16 ? 0xffff : 0xffffffff;
        // Limited to 16 bits for 16-bit pixels. In info_32bit_7x5 the junk is the top byte, where
        // the expected alpha stays 255, so a reader that uses it as alpha shows a difference.
        std::uint32_t value = pattern(x, y, 9) & ~all & limit;
        for (std::size_t c = 0; c < 4; ++c) {
          const std::uint32_t m = c < masks.size() ? masks[c] : 0;
          // A channel without a mask reads as 0 if it is a colour and as 255 if it is alpha.
          if (m == 0) {
            px[c] = c == 3 ? 255 : 0;
            continue;
          }
          // The mask's set bits give the channel width and its trailing zeros the shift: 0x07e0 is
          // 6 bits shifted by 5. This needs the bits of a mask to be adjacent.
          const int bits = std::popcount(m);
          const std::uint32_t v = pattern(x, y, static_cast<std::uint32_t>(c + 1)) & ((1u << bits) - 1);
          value |= v << std::countr_zero(m);
          px[c] = widen(v, bits);
        }
        if (f.bits == 16) {
          put16(row, value);
        } else {
          put32(row, value);
        }
      }
    }
    // The row is at most `stride` long here, so this only appends: 21 bytes of 24-bit pixels get
    // three of padding.
    row.resize(stride, 0xcc);  // padding, junk
    b.insert(b.end(), row.begin(), row.end());
  }
  set32(b, 2, static_cast<std::uint32_t>(b.size()));
  return out;
}

// An RLE fixture: `picture` has the rows top first, a hex digit a palette index and
// '.' a pixel the stream never sets, which has colour 0.
BmpFixture rle(const std::string& name, unsigned bits, std::uint32_t width,
               const std::vector<std::string>& picture, const Bytes& stream) {
  // The bytes come from `stream` and the expected pixels from `picture`; nothing compares the two,
  // so an edit to one has to be made by hand in the other.
  BmpFixture out;
  out.name = name;
  out.width = width;
  out.height = static_cast<std::uint32_t>(picture.size());
  out.bytes = rle_bmp(bits, width, out.height, stream);
  out.stb_reads = false;
  for (const std::string& line : picture) {
    // A line of the wrong length would shift each pixel after it, and the fixture would blame a
    // correct reader.
    if (line.size() != width) throw std::logic_error("RLE picture of the wrong width");
    for (char ch : line) {
      // Letters must be lower case: 'c' is 12. An unset pixel gets palette entry 0, which is (5,
      // 255, 31) and not black.
      const unsigned i = ch == '.' ? 0 : ch <= '9' ? ch - '0' : ch - 'a' + 10;
      const Rgb c = palette_colour(i);
      out.rgba.insert(out.rgba.end(), {c.r, c.g, c.b, 255});
    }
  }
  return out;
}

std::vector<BmpFixture> make_all() {
  const std::vector<Form> forms = {
      {.name = "info_1bit_13x3", .width = 13, .height = 3, .bits = 1},
      {.name = "info_4bit_13x3", .width = 13, .height = 3, .bits = 4},
      // Junk the size of two entries after the six: indices 6 and 7 are black.
      {.name = "info_4bit_6colours_topdown", .width = 13, .height = 3, .bits = 4, .top_down = true,
       .clr_used = 6, .indices = 8, .gap = 8, .stb_reads = false},
      {.name = "info_8bit_7x5", .width = 7, .height = 5, .bits = 8},
      {.name = "info_8bit_20colours_topdown", .width = 7, .height = 5, .bits = 8, .top_down = true,
       .clr_used = 20},
      // biClrUsed 0 says 256 entries, the pixel data offset 16: indices 16 to 23 are black.
      {.name = "info_8bit_short_palette", .width = 7, .height = 5, .bits = 8, .stored = 16,
       .indices = 24, .stb_reads = false},
      {.name = "v4_8bit_12colours", .width = 7, .height = 5, .bits = 8, .header = 108, .clr_used = 12},
      {.name = "core_1bit_13x3", .width = 13, .height = 3, .bits = 1, .header = 12, .stb_reads = false},
      {.name = "core_4bit_13x3", .width = 13, .height = 3, .bits = 4, .header = 12, .stb_reads = false},
      {.name = "core_8bit_7x5", .width = 7, .height = 5, .bits = 8, .header = 12, .stb_reads = false},
      {.name = "core_24bit_7x5", .width = 7, .height = 5, .bits = 24, .header = 12},
      {.name = "info_16bit_555_7x5", .width = 7, .height = 5, .bits = 16},
      {.name = "info_16bit_555_topdown", .width = 13, .height = 3, .bits = 16, .top_down = true},
      {.name = "info_16bit_565_bitfields", .width = 7, .height = 5, .bits = 16, .compression = 3,
       .masks = {0xf800, 0x07e0, 0x001f}},
      {.name = "info_16bit_555_bitfields", .width = 13, .height = 3, .bits = 16, .compression = 3,
       .masks = {0x7c00, 0x03e0, 0x001f}},
      {.name = "info_16bit_1555_alphabitfields", .width = 7, .height = 5, .bits = 16, .compression = 6,
       .masks = {0x7c00, 0x03e0, 0x001f, 0x8000}, .stb_reads = false},
      {.name = "v5_16bit_4444", .width = 7, .height = 5, .bits = 16, .header = 124, .compression = 3,
       .masks = {0x0f00, 0x00f0, 0x000f, 0xf000}},
      {.name = "info_24bit_7x5", .width = 7, .height = 5, .bits = 24},
      {.name = "info_24bit_topdown_13x3", .width = 13, .height = 3, .bits = 24, .top_down = true},
      {.name = "v5_24bit_gap_before_pixels", .width = 7, .height = 5, .bits = 24, .header = 124, .gap = 6,
       .stb_reads = false},
      {.name = "info_32bit_7x5", .width = 7, .height = 5, .bits = 32},
      {.name = "info_32bit_bitfields", .width = 7, .height = 5, .bits = 32, .compression = 3,
       .masks = {0xff0000, 0xff00, 0xff}},
      {.name = "v4_32bit_alpha", .width = 7, .height = 5, .bits = 32, .header = 108, .compression = 3,
       .masks = {0xff0000, 0xff00, 0xff, 0xff000000}},
      {.name = "v5_32bit_10_10_10_2", .width = 7, .height = 5, .bits = 32, .header = 124, .compression = 3,
       .masks = {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000}, .stb_reads = false},
      {.name = "adobe52_16bit_565", .width = 7, .height = 5, .bits = 16, .header = 52, .compression = 3,
       .masks = {0xf800, 0x07e0, 0x001f}, .stb_reads = false},
      {.name = "adobe56_32bit_rgba_masks", .width = 7, .height = 5, .bits = 32, .header = 56,
       .compression = 3, .masks = {0xff, 0xff00, 0xff0000, 0xff000000}, .stb_reads = false},
  };
  std::vector<BmpFixture> all;
  for (const Form& f : forms) all.push_back(write(f));

  // The file's rows run bottom-up: the stream starts with the picture's last line.
  all.push_back(rle("rle8_7x5", 8, 7,
                    {"c......",
                     "....bbb",
                     "33.....",
                     "56789aa",
                     "1111234"},
                    {4, 1, 0, 3, 2, 3, 4, 0,      // run of 4, absolute of 3 and its padding
                     0, 0,                        // end of line
                     0, 5, 5, 6, 7, 8, 9, 0, 2, 10,  // absolute of 5 padded, run of 2
                     0, 0,                        //
                     2, 3, 0, 2, 2, 1,            // run of 2, delta right 2 and up 1
                     3, 11, 0, 0,                 // run of 3, end of line
                     1, 12, 0, 1}));              // run of 1, end of bitmap
  // In 4-bit streams a byte holds two pixels, high half first, and a run alternates between them:
  // 7, 0x12 gives 1212121. After 9ab the position is column 3, and the delta of 1 and 1 moves it
  // to column 4 of the next row up, where cdc starts.
  all.push_back(rle("rle4_7x5", 4, 7,
                    {"f......",
                     "....cdc",
                     "9ab....",
                     "3456788",
                     "1212121"},
                    {7, 0x12, 0, 0,                     // run of 7 alternating 1 and 2
                     0, 5, 0x34, 0x56, 0x70, 0, 2, 0x88, 0, 0,  // absolute of 5 in 3 bytes padded
                     0, 3, 0x9a, 0xb0, 0, 2, 1, 1,      // absolute of 3 in 2 bytes, delta
                     3, 0xcd, 0, 0,                     //
                     1, 0xf0, 0, 1}));
  // The stream stops after an end of line, with no 0, 1 behind it; the picture is complete all the
  // same.
  all.push_back(rle("rle8_3x2_no_end_of_bitmap", 8, 3,
                    {"234",
                     "111"},
                    {3, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 0}));
  return all;
}

}  // namespace

std::vector<std::uint8_t> rle_bmp(unsigned bits, std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint8_t>& stream) {
  Bytes b = {'B', 'M'};
  put32(b, 0);
  put32(b, 0);
  // Pixel offset 118: file header, 40-byte header and 16 palette entries of four bytes.
  put32(b, 14 + 40 + 16 * 4);
  put32(b, 40);
  put32(b, width);
  put32(b, height);
  put16(b, 1);
  put16(b, bits);
  // 1 is BI_RLE8 and 2 BI_RLE4, so any `bits` other than 8 is labelled as the 4-bit form.
  put32(b, bits == 8 ? 1 : 2);
  // The length of the stream and not of the decoded rows. The stream goes in unchecked, so a
  // caller can also pass one that is cut or malformed.
  put32(b, static_cast<std::uint32_t>(stream.size()));
  put32(b, 2835);
  put32(b, 2835);
  // The palette has 16 entries at 8 bits too, so stream values above 15 have no colour of their
  // own.
  put32(b, 16);
  put32(b, 0);
  for (unsigned i = 0; i < 16; ++i) {
    const Rgb c = palette_colour(i);
    b.insert(b.end(), {c.b, c.g, c.r, 0});
  }
  b.insert(b.end(), stream.begin(), stream.end());
  set32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

// Takes width * height * 3 bytes, R G B with the top row first, and writes them bottom-up. The
// sizes are known beforehand, so no field is patched later.
std::vector<std::uint8_t> bmp24(std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& rgb) {
  const std::size_t stride = (std::size_t{width} * 24 + 31) / 32 * 4;
  Bytes b = {'B', 'M'};
  put32(b, static_cast<std::uint32_t>(54 + stride * height));
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, width);
  put32(b, height);
  put16(b, 1);
  put16(b, 24);
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(stride * height));
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* in = &rgb[std::size_t{height - 1 - r} * width * 3];
    for (std::uint32_t x = 0; x < width; ++x) b.insert(b.end(), {in[3 * x + 2], in[3 * x + 1], in[3 * x]});
    // Pads the row with zeros to the stride: at width 5, 15 bytes become 16. With a width that is
    // a multiple of 4 nothing is added.
    b.resize(b.size() + stride - std::size_t{width} * 3, 0);
  }
  return b;
}

namespace {

// A TGA form: the file's image type and bits, its colour map, its row order.
struct TgaForm {
  std::string name;
  std::uint32_t width, height;
  // The run-length types are the plain ones plus 8, which write_tga relies on: 1 is colour-mapped,
  // 2 true colour, 3 grey.
  unsigned type;      // 1, 2, 3, or 9, 10, 11 run-length
  unsigned bits;      // of a pixel
  unsigned map_bits = 0;  // 0: no colour map
  // The file stores map_length entries, the first of them for index map_first. With 3 and 9,
  // pixels use the indices 3 to 11.
  unsigned map_first = 0, map_length = 0;
  bool top_down = false, right_to_left = false;
  unsigned id = 0;        // bytes of the ID field
  bool zero_alpha = false;  // alpha 0 in every pixel or entry: opaque
  bool stb_reads = true;
};

// One colour as stored in `bits` (15, 16, 24, 32): B G R (A); and as it decodes.
void store(Bytes& b, unsigned bits, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a) {
  if (bits == 15 || bits == 16) {
    // Five bits a channel, red highest: pure red is 0x7c00. At 16 bits the top bit is alpha, set
    // from 128 up; at 15 bits it stays 0.
    put16(b, static_cast<std::uint32_t>(r >> 3) << 10 | static_cast<std::uint32_t>(g >> 3) << 5 | bl >> 3 |
                 (bits == 16 && a >= 128 ? 0x8000u : 0));
  } else {
    b.insert(b.end(), {bl, g, r});
    if (bits == 32) b.push_back(a);
  }
}
std::array<std::uint8_t, 4> stored(unsigned bits, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a,
                                   bool opaque) {
  if (bits == 15 || bits == 16) {
    // Has to mirror store: the channel loses its low three bits and is widened again, so 200
    // becomes 25 and then 206. Alpha is 255 or 0 here, nothing between.
    return {widen(r >> 3, 5), widen(g >> 3, 5), widen(bl >> 3, 5),
            static_cast<std::uint8_t>(opaque || bits == 15 ? 255 : a >= 128 ? 255 : 0)};
  }
  return {r, g, bl, static_cast<std::uint8_t>(opaque || bits == 24 ? 255 : a)};
}

// Run-length packets over `pixels` (each `size` bytes, in file order): runs of two
// or more equal pixels, raw packets between, at most 128 pixels a packet.
Bytes packets(const Bytes& pixels, std::size_t size) {
  // Sees the picture as one flat list, so a packet may run on from the end of one row into the
  // next.
  Bytes out;
  const std::size_t n = pixels.size() / size;
  const auto same = [&](std::size_t i, std::size_t j) {
    return std::equal(pixels.begin() + i * size, pixels.begin() + (i + 1) * size, pixels.begin() + j * size);
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      // The high bit marks a run and the other seven hold its length less one: five equal pixels
      // give 0x84 and one pixel's bytes. The limit of 128 comes from those seven bits.
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), pixels.begin() + i * size, pixels.begin() + (i + 1) * size);
      i += run;
      continue;
    }
    std::size_t raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(static_cast<std::uint8_t>(raw - 1));
    out.insert(out.end(), pixels.begin() + i * size, pixels.begin() + (i + raw) * size);
    i += raw;
  }
  return out;
}

// Builds the file and its expected RGBA together, as write does for BMP: header, ID bytes, colour
// map, then the pixels, packed at the end for the run-length types.
TgaFixture write_tga(const TgaForm& f) {
  TgaFixture out;
  out.name = f.name;
  out.width = f.width;
  out.height = f.height;
  out.stb_reads = f.stb_reads;
  out.rgba.resize(std::size_t{f.width} * f.height * 4);
  // Types 9, 10 and 11 become 1, 2 and 3, so the pixel loop needs no cases for run-length files.
  const unsigned base = f.type & 7;
  const bool rle = f.type >= 9;
  Bytes& b = out.bytes;
  b = {static_cast<std::uint8_t>(f.id), static_cast<std::uint8_t>(f.map_bits ? 1 : 0),
       static_cast<std::uint8_t>(f.type)};
  put16(b, f.map_first);
  put16(b, f.map_length);
  b.push_back(static_cast<std::uint8_t>(f.map_bits));
  put16(b, 0);
  put16(b, 0);
  put16(b, f.width);
  put16(b, f.height);
  b.push_back(static_cast<std::uint8_t>(f.bits));
  // The alpha bits the descriptor declares, from the pixels or from the map entries: 8 for 32
  // bits, 1 for 16. With zero_alpha the next line declares 0 instead.
  const unsigned alpha_bits = f.bits == 32 || f.map_bits == 32 ? 8 : f.bits == 16 || f.map_bits == 16 ? 1 : 0;
  b.push_back(static_cast<std::uint8_t>((f.zero_alpha ? 0 : alpha_bits) | (f.right_to_left ? 0x10 : 0) |
                                        (f.top_down ? 0x20 : 0)));
  for (unsigned i = 0; i < f.id; ++i) b.push_back(static_cast<std::uint8_t>('A' + i % 26));
  // The colour map: entry i the palette colour of its index, alpha from it too.
  std::vector<std::array<std::uint8_t, 4>> map(256, {0, 0, 0, 255});
  // Runs for any form with a map, even when the pixels do not use it: tga_24bit_with_map_3x2 has
  // four entries between header and pixels that a reader must step over.
  for (unsigned i = 0; i < f.map_length; ++i) {
    const unsigned index = f.map_first + i;
    const Rgb c = palette_colour(index % 16);
    // Differs from entry to entry and wraps at 256: entry 3 has alpha 111, entry 7 has 259 - 256 =
    // 3.
    const std::uint8_t a = f.zero_alpha ? 0 : static_cast<std::uint8_t>(index * 37);
    store(b, f.map_bits, c.r, c.g, c.b, a);
    // A pixel's index is one byte, so entries from 256 on could not be used and have no place in
    // the table of 256.
    if (index < 256) map[index] = stored(f.map_bits, c.r, c.g, c.b, a, f.zero_alpha);
  }
  // The pixels in file order; colours in flat stretches, so that runs occur, and
  // every mapped index within the map.
  Bytes pixels;
  // Rounded up to whole bytes: a 15-bit pixel takes two.
  const std::size_t size = (f.bits + 7) / 8;
  for (std::uint32_t row = 0; row < f.height; ++row) {
    const std::uint32_t y = f.top_down ? row : f.height - 1 - row;
    for (std::uint32_t col = 0; col < f.width; ++col) {
      const std::uint32_t x = f.right_to_left ? f.width - 1 - col : col;
      // x / 3 gives three neighbouring columns one value. At width 13 that leaves column 12 on its
      // own, so runs and raw packets can both occur. The picture's x and y are hashed, not the
      // file's, so the row and column order does not change the expected picture.
      const std::uint32_t v = pattern(x / 3, y, f.type * 100 + f.bits);
      std::array<std::uint8_t, 4> px;
      if (base == 1) {
        // Needs a map_length above 0, and map_first + map_length at most 256 for the index to fit
        // its byte.
        const unsigned index = f.map_first + v % f.map_length;
        pixels.push_back(static_cast<std::uint8_t>(index));
        px = map[index];
      } else if (base == 3) {
        const std::uint8_t g = static_cast<std::uint8_t>(v);
        pixels.push_back(g);
        px = {g, g, g, 255};
      } else {
        const auto r = static_cast<std::uint8_t>(v), g = static_cast<std::uint8_t>(v >> 8),
                   bl = static_cast<std::uint8_t>(v >> 16);
        const std::uint8_t a = f.zero_alpha ? 0 : static_cast<std::uint8_t>(v >> 24);
        store(pixels, f.bits, r, g, bl, a);
        px = stored(f.bits, r, g, bl, a, f.zero_alpha);
      }
      // Stored at the picture's position, top row first, while `pixels` grows in file order.
      std::copy(px.begin(), px.end(), out.rgba.begin() + (std::size_t{y} * f.width + x) * 4);
    }
  }
  // Done once the whole picture is collected, since packets may cross rows. The size is that of a
  // stored pixel: 1 for indices and grey.
  if (rle) pixels = packets(pixels, size);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return out;
}

std::vector<TgaFixture> make_all_tga() {
  const TgaForm forms[] = {
      {.name = "tga_24bit_7x5", .width = 7, .height = 5, .type = 2, .bits = 24},
      {.name = "tga_24bit_topdown_5x3", .width = 5, .height = 3, .type = 2, .bits = 24, .top_down = true},
      {.name = "tga_24bit_right_to_left_4x3", .width = 4, .height = 3, .type = 2, .bits = 24,
       .right_to_left = true, .stb_reads = false},
      {.name = "tga_32bit_alpha_6x4", .width = 6, .height = 4, .type = 2, .bits = 32, .top_down = true},
      {.name = "tga_32bit_zero_alpha_3x3", .width = 3, .height = 3, .type = 2, .bits = 32, .zero_alpha = true,
       .stb_reads = false},
      {.name = "tga_16bit_5x4", .width = 5, .height = 4, .type = 2, .bits = 16, .stb_reads = false},
      {.name = "tga_15bit_id_5x3", .width = 5, .height = 3, .type = 2, .bits = 15, .id = 9, .stb_reads = false},
      {.name = "tga_24bit_with_map_3x2", .width = 3, .height = 2, .type = 2, .bits = 24, .map_bits = 24,
       .map_length = 4, .stb_reads = false},
      {.name = "tga_grey_6x3", .width = 6, .height = 3, .type = 3, .bits = 8},
      {.name = "tga_mapped24_7x4", .width = 7, .height = 4, .type = 1, .bits = 8, .map_bits = 24,
       .map_length = 16},
      {.name = "tga_mapped32_from3_5x5", .width = 5, .height = 5, .type = 1, .bits = 8, .map_bits = 32,
       .map_first = 3, .map_length = 9, .top_down = true, .stb_reads = false},
      {.name = "tga_mapped16_4x4", .width = 4, .height = 4, .type = 1, .bits = 8, .map_bits = 16, .map_length = 6,
       .stb_reads = false},
      {.name = "tga_mapped15_4x2", .width = 4, .height = 2, .type = 1, .bits = 8, .map_bits = 15, .map_length = 5,
       .stb_reads = false},
      {.name = "tga_rle24_13x4", .width = 13, .height = 4, .type = 10, .bits = 24},
      {.name = "tga_rle32_topdown_9x3", .width = 9, .height = 3, .type = 10, .bits = 32, .top_down = true},
      {.name = "tga_rle16_7x3", .width = 7, .height = 3, .type = 10, .bits = 16, .stb_reads = false},
      {.name = "tga_rle_grey_11x2", .width = 11, .height = 2, .type = 11, .bits = 8},
      {.name = "tga_rle_mapped24_10x3", .width = 10, .height = 3, .type = 9, .bits = 8, .map_bits = 24,
       .map_length = 3},
      {.name = "tga_rle24_wide_200x2", .width = 200, .height = 2, .type = 10, .bits = 24},
  };
  std::vector<TgaFixture> all;
  for (const TgaForm& f : forms) all.push_back(write_tga(f));
  return all;
}

}  // namespace

// Builds the list anew on each call; tga_fixture has a list of its own.
std::vector<TgaFixture> tga_fixtures() { return make_all_tga(); }

// Writes the caller's pixels, RGBA with the top row first, as true colour. Alpha is dropped at 24
// bits, and the descriptor declares alpha bits for 32 only.
std::vector<std::uint8_t> tga_of(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                                 unsigned bits, bool rle, bool top_down) {
  // The first 12 header bytes: no ID, no colour map, type 2 or 10, and an origin of 0, 0.
  Bytes b = {0, 0, static_cast<std::uint8_t>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put16(b, width);
  put16(b, height);
  b.push_back(static_cast<std::uint8_t>(bits));
  b.push_back(static_cast<std::uint8_t>((bits == 32 ? 8 : 0) | (top_down ? 0x20 : 0)));
  Bytes pixels;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = top_down ? row : height - 1 - row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      store(pixels, bits, p[0], p[1], p[2], p[3]);
    }
  }
  if (rle) pixels = packets(pixels, bits / 8);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

const TgaFixture& tga_fixture(const std::string& name) {
  // Made on the first call and kept until the program ends, so the returned reference stays valid.
  // Names must be unique, as the first match is returned.
  static const std::vector<TgaFixture> all = make_all_tga();
  for (const TgaFixture& f : all) {
    if (f.name == name) return f;
  }
  throw std::invalid_argument("no TGA fixture " + name);
}

std::vector<BmpFixture> bmp_fixtures() { return make_all(); }

const BmpFixture& bmp_fixture(const std::string& name) {
  static const std::vector<BmpFixture> all = make_all();
  for (const BmpFixture& f : all) {
    if (f.name == name) return f;
  }
  // A mistyped name throws with the name in its message, so a test does not go on with the wrong
  // picture.
  throw std::invalid_argument("no BMP fixture " + name);
}

}  // namespace drxtest

// The texture images: BMP and TGA decoding of every form, of damaged and
// unsupported files, the kind and the size a file's head declares,
// and PNG encoding read back by stb_image, the same bytes on every thread, no larger
// than stb_image_write's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace {
// The writer textures had before ours: stb_image_write, all five filters tried per
// row, deflated by zlib at its level 8.
unsigned char* zlib_level8(unsigned char* data, int size, int* out_size, int quality) {
  // The worst-case size of the deflated data, so compress2 cannot run out of room here. The
  // variable serves twice: the buffer's capacity on the way in, the length really written on the
  // way out.
  uLongf bound = compressBound(static_cast<uLong>(size));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  // A failed malloc and a failed deflate share this exit, since free accepts null. stb_image_write
  // hands the null on as its own result, which the size comparison below asserts against.
  if (!out || compress2(out, &bound, data, static_cast<uLong>(size), quality) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *out_size = static_cast<int>(bound);
  return out;
}
}  // namespace
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
// Must stand before the include, which otherwise compiles in its own deflate. stb_image_write
// passes its compression level as the quality, 8 unless changed, and releases the buffer with
// STBIW_FREE, by default free, hence the malloc above.
#define STBIW_ZLIB_COMPRESS zlib_level8
#include <stb_image_write.h>

#include "image/bmp.h"
#include "image/png.h"
#include "image/texture.h"
#include "image/tga.h"
#include "tests/bmp_fixtures.h"

namespace {

using drx::image::decode_bmp;
using drx::image::encode_png;
using drxtest::bmp_fixture;
using drxtest::BmpFixture;
using Bytes = std::vector<std::uint8_t>;

drx::image::Decoded decode(const Bytes& b) { return decode_bmp(b.data(), b.size()); }

// The first pixel that differs, or "".
std::string first_difference(const Bytes& got, const Bytes& want, std::uint32_t width, int channels = 4) {
  // Compared first, so that one index is in range for both in the loop below. A failed decode,
  // with no pixels, also ends here.
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // With width 7 and 4 channels, byte 37 belongs to pixel 9 and is its channel 1, reported as
      // pixel (2, 1) channel 1.
      const std::size_t p = i / channels;
      return "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) + ") channel " +
             std::to_string(i % channels) + ": " + std::to_string(got[i]) + " instead of " +
             std::to_string(want[i]);
    }
  }
  return "";
}

TEST(BmpDecode, EveryFormGivesTheFixturesPixels) {
  for (const BmpFixture& f : drxtest::bmp_fixtures()) {
    SCOPED_TRACE(f.name);
    const auto d = decode(f.bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    EXPECT_EQ(first_difference(d.rgba, f.rgba, f.width), "");
  }
}

// A reading by another decoder of the colours, for the forms it reads the same way
// (its alpha rules differ: it takes a 32-bit BI_RGB pixel's fourth byte).
TEST(BmpDecode, ColoursAgreeWithStbImage) {
  // Counts the fixtures really compared. Without the minimum at the end, the test would pass
  // without comparing anything if no fixture were marked as readable by stb_image.
  int compared = 0;
  for (const BmpFixture& f : drxtest::bmp_fixtures()) {
    if (!f.stb_reads) continue;
    SCOPED_TRACE(f.name);
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, so alpha stays out of the
    // comparison; n receives the file's own count and is not used here.
    stbi_uc* p = stbi_load_from_memory(f.bytes.data(), static_cast<int>(f.bytes.size()), &w, &h, &n, 3);
    ASSERT_NE(p, nullptr) << stbi_failure_reason();
    // Copied and freed before the next assertion, which returns from the test when it fails and
    // would leak the buffer. The product starts from a size_t so that it is not computed in int.
    const Bytes theirs(p, p + std::size_t{3} * w * h);
    stbi_image_free(p);
    const auto d = decode(f.bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    Bytes ours;
    // Drops each fourth byte, the alpha, to match the three channels asked of stb_image.
    for (std::size_t i = 0; i < d.rgba.size(); i += 4) ours.insert(ours.end(), {d.rgba[i], d.rgba[i + 1], d.rgba[i + 2]});
    EXPECT_EQ(first_difference(ours, theirs, d.width, 3), "");
    ++compared;
  }
  EXPECT_GE(compared, 15);
}

// Every shorter file, in a buffer of exactly its size, is an error or the same
// picture (a last row without its padding): never a read past the end.
TEST(BmpDecode, EveryPrefixOfEveryFormIsAnErrorOrTheWholePicture) {
  for (const BmpFixture& f : drxtest::bmp_fixtures()) {
    SCOPED_TRACE(f.name);
    // Stops one byte short of the whole file, which EveryFormGivesTheFixturesPixels covers, and
    // starts from the empty file.
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      const Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      const auto d = decode(cut);
      if (d.ok()) {
        EXPECT_EQ(d.rgba, f.rgba) << n << " bytes";
      } else {
        EXPECT_TRUE(d.rgba.empty());
      }
    }
  }
}

// Little-endian, as BMP stores its fields: 16385, or 0x4001, becomes the bytes 01 40. Bits above
// the sixteenth are dropped.
void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first. A negative number goes in as its two's complement: -7 is 0xfffffff9 and is
// stored as f9 ff ff ff.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  set16(b, at, v & 0xffff);
  set16(b, at + 2, v >> 16);
}

// Fields of the 40-byte header, as file offsets.
constexpr std::size_t kOffset = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kBits = 28,
                      kCompression = 30, kFirstMask = 54;

// Returns a changed copy, so the fixture stays whole for the other cases. The bit count needs
// width 2: it lies at 28, and a four-byte write would also overwrite the compression field at 30.
Bytes with(const char* fixture, std::size_t at, std::uint32_t v, int width = 4) {
  Bytes b = bmp_fixture(fixture).bytes;
  if (width == 2) {
    set16(b, at, v);
  } else {
    set32(b, at, v);
  }
  return b;
}

// The stream goes into a 7 x 5 picture of 8 bits and begins at byte 118 of the file, which is why
// an error in the first packet names 118 and one in the second names 120.
Bytes rle8(const Bytes& stream) { return drxtest::rle_bmp(8, 7, 5, stream); }

TEST(BmpDecode, DamagedAndUnsupportedFilesAreErrorsThatSayWhy) {
  // The base of the cut files. A row is 7 x 3 = 21 bytes padded to 24, and a last row without its
  // 3 bytes of padding still decodes, so the case "pixel data cut" takes away 4 bytes to lose a
  // real one.
  const Bytes b24 = bmp_fixture("info_24bit_7x5").bytes;
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  struct Case {
    const char* what;
    Bytes file;
    const char* error;  // a part of the message
  };
  // Some rows need their numbers. A height of -2^31 has no positive counterpart in 32 signed bits,
  // yet the message must give 2147483648. Mask 0xf801 has bits 11 to 15 and bit 0 set, hence two
  // runs. In the RLE streams, {3, 1, 0, 2, 5, 0} draws 3 pixels and moves 5 right, to column 8 of
  // 7; five pairs of zeros end all five rows, so the run after them has no row left, and a sixth
  // pair is one end of line too many.
  const Case cases[] = {
      {"empty", {}, "not a BMP file"},
      {"a PNG", png, "not a BMP file"},
      {"signature alone", {'B', 'M'}, "truncated BMP header"},
      {"header cut", Bytes(b24.begin(), b24.begin() + 40), "truncated BMP header"},
      {"header size 64 (OS/2 2.x)", with("info_24bit_7x5", kHeaderSize, 64), "unsupported BMP header size 64"},
      {"pixel data cut", Bytes(b24.begin(), b24.end() - 4), "truncated BMP pixel data"},
      {"pixel data offset past the end", with("info_24bit_7x5", kOffset, 10000), "past the end of the file"},
      {"pixel data offset in the header", with("info_24bit_7x5", kOffset, 30), "inside the headers"},
      {"width 0", with("info_24bit_7x5", kWidth, 0), "dimensions 0 x 5"},
      {"width -7", with("info_24bit_7x5", kWidth, static_cast<std::uint32_t>(-7)), "dimensions -7 x 5"},
      {"width 16385", with("info_24bit_7x5", kWidth, 16385), "dimensions 16385 x 5"},
      {"height -16385", with("info_24bit_7x5", kHeight, static_cast<std::uint32_t>(-16385)),
       "dimensions 7 x 16385"},
      {"height -2^31", with("info_24bit_7x5", kHeight, 0x80000000), "dimensions 7 x 2147483648"},
      {"8192 x 8192 in a small file",
       [] {
         // These sides are not refused as dimensions, so the error has to come from comparing the
         // need, 8192 rows of 24576 bytes or 201326592 in all, with what the file holds.
         Bytes b = with("info_24bit_7x5", kWidth, 8192);
         set32(b, kHeight, 8192);
         return b;
       }(),
       "truncated BMP pixel data"},
      {"JPEG inside", with("info_24bit_7x5", kCompression, 4), "JPEG"},
      {"PNG inside", with("info_24bit_7x5", kCompression, 5), "PNG"},
      {"CMYK", with("info_24bit_7x5", kCompression, 11), "CMYK"},
      {"compression 7", with("info_24bit_7x5", kCompression, 7), "compression 7"},
      {"64 bits", with("info_24bit_7x5", kBits, 64, 2), "64 bits per pixel"},
      {"2 bits", with("info_8bit_7x5", kBits, 2, 2), "2 bits per pixel"},
      {"masks with 24 bits", with("info_24bit_7x5", kCompression, 3), "colour masks with 24 bits"},
      {"mask not one run", with("info_16bit_565_bitfields", kFirstMask, 0xf801),
       "16 bits with masks 0xf801/0x7e0/0x1f/0x0"},
      {"mask beyond 16 bits", with("info_16bit_565_bitfields", kFirstMask, 0x1f0000), "masks 0x1f0000"},
      {"RLE8 with 4 bits", with("rle8_7x5", kBits, 4, 2), "RLE8 with 4 bits"},
      {"RLE top-down", with("rle8_7x5", kHeight, static_cast<std::uint32_t>(-5)), "top-down"},
      {"no palette", with("info_8bit_7x5", kOffset, 54), "palette missing"},
      {"RLE run past the row end", rle8({8, 1, 0, 1}), "RLE run past the end of a row at byte 118"},
      {"RLE run after a run past the row end", rle8({5, 1, 3, 2, 0, 1}), "RLE run past the end of a row at byte 120"},
      {"RLE absolute run past the row end", rle8({0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1}),
       "RLE absolute run past the end of a row"},
      {"RLE delta past the last row", rle8({0, 2, 0, 6, 0, 1}), "RLE delta past the image"},
      {"RLE delta past the row end", rle8({3, 1, 0, 2, 5, 0, 0, 1}), "RLE delta past the image"},
      {"RLE run past the last row", rle8({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}), "RLE run past the last row"},
      {"RLE end of line past the last row", rle8(Bytes(12, 0)), "RLE end of line past the last row"},
      {"RLE without end", rle8({7, 1, 0, 0}), "RLE data ends before the end of the bitmap"},
      {"RLE delta cut", rle8({0, 2, 1}), "ends inside a delta"},
      {"RLE absolute run cut", rle8({0, 5, 1, 2, 3, 4, 5}), "ends inside an absolute run"},
      {"RLE4 absolute run past the row end", drxtest::rle_bmp(4, 7, 5, {0, 8, 0x11, 0x11, 0x11, 0x11, 0, 1}),
       "RLE absolute run past the end of a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = decode(c.file);
    EXPECT_FALSE(d.ok());
    // A part of the message is enough, so the wording around it may change without touching the
    // table.
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    // A failed decode must not hand out the rows it had finished, as it could when the damage lies
    // late in an RLE stream.
    EXPECT_TRUE(d.rgba.empty());
  }
}

TEST(BmpDecode, SidesBeyondTheCallersLimitAreRefused) {
  const Bytes& b = bmp_fixture("info_24bit_topdown_13x3").bytes;
  // The limit is inclusive: a picture 13 wide passes at 13 and fails at 12, although its height of
  // 3 would fit both.
  EXPECT_TRUE(decode_bmp(b.data(), b.size(), 13).ok());
  EXPECT_NE(decode_bmp(b.data(), b.size(), 12).error.find("outside 1 x 1 to 12 x 12"), std::string::npos);
  // An RLE file of a few bytes may declare any size: the limit comes before the pixels.
  const Bytes big = drxtest::rle_bmp(8, 16384, 16385, {0, 1});
  // Taken at its word, this header with two bytes of stream would ask for 16384 x 16385 x 4 =
  // 1073807360 bytes of pixels.
  EXPECT_NE(decode(big).error.find("16384 x 16385"), std::string::npos);
}

// The call needs its full qualification: the plain name would find this one-argument helper and
// not compile.
drx::image::Decoded decode_tga(const Bytes& b) { return drx::image::decode_tga(b.data(), b.size()); }

TEST(TgaDecode, EveryFormGivesTheFixturesPixels) {
  for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) {
    SCOPED_TRACE(f.name);
    const auto d = decode_tga(f.bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    EXPECT_EQ(first_difference(d.rgba, f.rgba, f.width), "");
  }
}

// Another decoder's reading of the same files, alpha included, where it reads
// them the same way.
TEST(TgaDecode, PixelsAgreeWithStbImage) {
  int compared = 0;
  for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) {
    if (!f.stb_reads) continue;
    SCOPED_TRACE(f.name);
    int w = 0, h = 0, n = 0;
    // Asks for four channels, so a file without alpha comes back with 255 there and can be
    // compared with our RGBA directly.
    stbi_uc* p = stbi_load_from_memory(f.bytes.data(), static_cast<int>(f.bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(p, nullptr) << stbi_failure_reason();
    const Bytes theirs(p, p + std::size_t{4} * w * h);
    stbi_image_free(p);
    // Needs no separate check for success: a failed decode has no pixels and shows up as a
    // difference in size.
    EXPECT_EQ(first_difference(decode_tga(f.bytes).rgba, theirs, f.width), "");
    ++compared;
  }
  EXPECT_GE(compared, 10);
}

TEST(TgaDecode, EveryPrefixOfEveryFormIsAnError) {
  for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) {
    SCOPED_TRACE(f.name);
    // Stricter than the BMP test, since TGA rows have no padding that could be missing harmlessly.
    // It holds only for fixtures that end with their last pixel; one with bytes after the pixels
    // would still decode when those are cut.
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      const Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      const auto d = decode_tga(cut);
      EXPECT_FALSE(d.ok()) << n << " bytes";
      EXPECT_TRUE(d.rgba.empty());
    }
  }
}

TEST(TgaDecode, DamagedAndUnsupportedFilesAreErrorsThatSayWhy) {
  // Hides the BMP helper of the same name and writes one byte unless told otherwise, as many TGA
  // header fields are one byte long. The map length at 5, the width at 12 and the height at 14
  // take two, low byte first.
  const auto with = [](const char* fixture, std::size_t at, std::uint32_t v, int width = 1) {
    Bytes b = drxtest::tga_fixture(fixture).bytes;
    b[at] = static_cast<std::uint8_t>(v);
    if (width == 2) b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
  };
  Bytes past = drxtest::tga_fixture("tga_rle24_13x4").bytes;
  // The numbers in the messages follow from the files. 5000 map entries of 3 bytes are 15000,
  // wanted right after the 18-byte header; 7 x 5 pixels of 3 bytes are 105, of which a cut of one
  // leaves 104. In the packet case the first packet takes bytes 18 to 21 and gives one pixel; the
  // second, at byte 22, has 0x81 for a run of two, making three pixels where the image has two.
  const struct {
    const char* what;
    Bytes file;
    const char* error;
  } cases[] = {
      {"header cut", Bytes(17, 0), "truncated TGA header"},
      {"no image data", with("tga_24bit_7x5", 2, 0), "unsupported TGA form: no image data"},
      {"image type 32", with("tga_24bit_7x5", 2, 32), "image type 32"},
      {"colour map type 2", with("tga_24bit_7x5", 1, 2), "colour map type 2"},
      {"mapped without a map", with("tga_mapped24_7x4", 1, 0), "colour-mapped image without a colour map"},
      {"16-bit indices", with("tga_mapped24_7x4", 16, 16), "colour-mapped image of 16 bits per pixel"},
      {"16-bit grey", with("tga_grey_6x3", 16, 16), "grey image of 16 bits per pixel"},
      {"8-bit true colour", with("tga_24bit_7x5", 16, 8), "true-colour image of 8 bits per pixel"},
      {"map of 8-bit entries", with("tga_mapped24_7x4", 7, 8), "colour map of 8-bit entries"},
      {"width 0", with("tga_24bit_7x5", 12, 0, 2), "TGA dimensions 0 x 5 outside 1 x 1 to 8192 x 8192"},
      {"height 8193", with("tga_24bit_7x5", 14, 8193, 2), "TGA dimensions 7 x 8193"},
      {"ID field past the end", with("tga_24bit_with_map_3x2", 0, 255), "truncated TGA"},
      {"map past the end", with("tga_mapped24_7x4", 5, 5000, 2), "truncated TGA colour map: 15000 bytes needed at byte 18"},
      {"pixels cut", Bytes(drxtest::tga_fixture("tga_24bit_7x5").bytes.begin(),
                           drxtest::tga_fixture("tga_24bit_7x5").bytes.end() - 1),
       "truncated TGA pixel data: 105 bytes needed at byte 18, 104 there"},
      // 2 x 1 pixels of 24 bits: a run of one, then a run of two.
      {"a packet past the last pixel", Bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0,
                                              0x00, 1, 2, 3, 0x81, 4, 5, 6},
       "TGA packet past the last pixel at byte 22"},
      {"packets that end early", Bytes(past.begin(), past.end() - 3), "TGA run-length data ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = decode_tga(c.file);
    EXPECT_FALSE(d.ok());
    EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    EXPECT_TRUE(d.rgba.empty());
  }
  // An index past the map is opaque black; the rest keep the map's colours.
  Bytes b = drxtest::tga_fixture("tga_mapped24_7x4").bytes;
  // The indices follow the 18-byte header and a map of 16 entries of 3 bytes, so they start at
  // byte 66. Index 200 is far beyond the 16 entries.
  const std::size_t first_pixel = 18 + 16 * 3;
  b[first_pixel] = 200;  // bottom-up: the first pixel of the bottom row
  const auto d = decode_tga(b);
  ASSERT_TRUE(d.ok()) << d.error;
  // The bottom row is row 3 of the decoded picture, which runs from the top: 3 rows x 7 pixels x 4
  // bytes = 84.
  const std::size_t at = std::size_t{3} * 7 * 4;
  EXPECT_EQ(Bytes(d.rgba.begin() + at, d.rgba.begin() + at + 4), (Bytes{0, 0, 0, 255}));
}

// The kind from the head alone, whatever the name says but for TGA files, which
// have no signature; a size past the limit refused there, before the pixels.
TEST(TextureHead, KindAndDeclaredSizeFromTheFirstBytes) {
  using drx::image::Kind;
  const Bytes bmp = bmp_fixture("info_24bit_7x5").bytes, tga = drxtest::tga_fixture("tga_24bit_7x5").bytes;
  // Above the 8192 a side that read_head allows, and with hardly any pixel data, so a refusal can
  // only rest on the declared size.
  Bytes big_bmp = drxtest::rle_bmp(8, 16384, 16384, {0, 1});
  Bytes big_tga = tga;
  // The width is stored low byte first at 12 and 13, so 00 40 reads as 0x4000. The height of 5
  // stays, and the message repeats it.
  big_tga[12] = 0;
  big_tga[13] = 0x40;  // width 16384
  // 0x5a is 90, so these bytes carry no BMP signature, and read as a TGA header they give the
  // colour map type 90 that the message names.
  Bytes junk(64, 0x5a);
  const struct {
    const char* what;
    // A reference, so the named files above are not copied. The row with a short file binds it to
    // a temporary, which lives as long as the array because the array is initialised with braces.
    const Bytes& head;
    // The name matters when the bytes fit neither kind: the same junk is reported as a bad BMP
    // under a.bmp and as an unsupported TGA under a.tga.
    const char* name;
    Kind kind;
    const char* error;
  } cases[] = {
      {"a BMP", bmp, "a.bmp", Kind::kBmp, ""},
      {"a BMP named .tga", bmp, "a.TGA", Kind::kBmp, ""},
      {"a TGA named .bmp", tga, "a.bmp", Kind::kTga, ""},
      {"a TGA", tga, "A.Tga", Kind::kTga, ""},
      {"junk", junk, "a.bmp", Kind::kBmp, "not a BMP file"},
      {"junk named .tga", junk, "a.tga", Kind::kTga, "unsupported TGA form: colour map type 90"},
      {"a short file named .tga", Bytes(tga.begin(), tga.begin() + 17), "a.tga", Kind::kTga, "truncated TGA header"},
      {"a large BMP", big_bmp, "a.bmp", Kind::kBmp, "BMP dimensions 16384 x 16384 outside 1 x 1 to 8192 x 8192"},
      {"a large TGA", big_tga, "a.tga", Kind::kTga, "TGA dimensions 16384 x 5 outside 1 x 1 to 8192 x 8192"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cap hands over no more than the first kHeadBytes bytes, as for a caller that has read
    // just the head; a shorter file is passed whole.
    const drx::image::Head h = drx::image::read_head(c.head.data(), std::min(c.head.size(), drx::image::kHeadBytes), c.name);
    // The whole message is compared here, so an empty string in the table means that the head must
    // be accepted.
    EXPECT_EQ(h.error, c.error);
    // The kind is not compared for a refused head, so in those rows the table's kind has no
    // effect.
    if (h.error.empty()) {
      EXPECT_EQ(h.kind, c.kind);
    }
  }
}

// PNG stores numbers high byte first: 00 00 00 0d is 13. The casts come before the shifts because
// a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Colour type 2 or 6 from the alpha, the chunks and their CRCs, and the pixels as
// stb_image inflates and unfilters them.
TEST(PngEncode, PixelsReadBackThroughAnotherDecoder) {
  struct Case {
    std::uint32_t width, height;
    int alpha;  // -1: varying; else every pixel's
    std::uint8_t colour_type;
  };
  // Type 2 has no alpha and is right only when every pixel is opaque. The rows with a uniform 254
  // and a uniform 0 show that an alpha equal everywhere is not enough to drop it.
  const Case cases[] = {{1, 1, 255, 2}, {7, 5, 255, 2}, {13, 3, -1, 6}, {64, 1, -1, 6}, {3, 40, 254, 6},
                        {5, 5, 0, 6}, {200, 120, 255, 2}, {150, 120, -1, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " alpha " + std::to_string(c.alpha));
    Bytes rgba;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t v = drxtest::pattern(x, y, 7);
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(c.alpha < 0 ? v >> 24 : c.alpha)});
      }
    }
    const Bytes png = encode_png(c.width, c.height, rgba.data());
    // 8 bytes of signature, 25 for IHDR (12 of framing and 13 of data) and 12 of framing each for
    // IDAT and IEND. Strictly greater, because IDAT must also hold some data.
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}));
    // IHDR first, IDAT, IEND last; every CRC over the type and the data.
    std::vector<std::string> chunks;
    // Walks chunk by chunk with no step in the loop head; the step depends on the length read
    // inside.
    for (std::size_t at = 8; at < png.size();) {
      ASSERT_GE(png.size() - at, 12u);
      const std::uint32_t len = be32(&png[at]);
      // Subtracts on the left instead of adding to len, so a huge bad length cannot wrap around.
      // The assertion before it makes the subtraction valid, and both stop the test before a read
      // past the end.
      ASSERT_GE(png.size() - at - 12, len);
      chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
      // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The CRC leaves the
      // length out, so it runs over len + 4 bytes from the type on.
      EXPECT_EQ(be32(&png[at + 8 + len]), crc32(0, &png[at + 4], len + 4)) << chunks.back();
      if (chunks.size() == 1) {
        EXPECT_EQ(chunks[0], "IHDR");
        ASSERT_EQ(len, 13u);
        EXPECT_EQ(be32(&png[at + 8]), c.width);
        EXPECT_EQ(be32(&png[at + 12]), c.height);
        // bit depth 8, colour type, deflate, adaptive filtering, no interlace
        EXPECT_EQ(Bytes(png.begin() + at + 16, png.begin() + at + 21), (Bytes{8, c.colour_type, 0, 0, 0}));
      }
      // IHDR at 8 with 13 bytes of data leads to the next chunk at 8 + 12 + 13 = 33.
      at += 12 + len;
    }
    // Exactly one IDAT, and no chunk besides these three.
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    ASSERT_NE(p, nullptr) << stbi_failure_reason();
    const Bytes back(p, p + std::size_t{4} * w * h);
    stbi_image_free(p);
    // n is the channel count of the file itself, even though four were asked for, so it confirms
    // the colour type independently of the header bytes.
    EXPECT_EQ(n, c.colour_type == 2 ? 3 : 4);
    // Colours count under zero alpha too: the 5 x 5 case fails if the encoder clears the invisible
    // pixels.
    EXPECT_EQ(first_difference(back, rgba, c.width), "");
    EXPECT_EQ(encode_png(c.width, c.height, rgba.data()), png);
  }
}

// Each thread keeps its compressor and buffers from one image to the next: what an
// earlier, larger image left in them changes no byte of the next file.
TEST(PngEncode, BytesDependOnThePixelsAlone) {
  // The top four bits of the pattern add a grain of 0 to 15 to a ramp in x. With alpha false each
  // pixel is opaque, with true the alpha comes from the pattern.
  const auto image = [](std::uint32_t w, std::uint32_t h, std::uint32_t salt, bool alpha) {
    Bytes rgba;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t v = drxtest::pattern(x, y, salt);
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x + (v >> 28)), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(alpha ? v >> 8 : 255)});
      }
    }
    return rgba;
  };
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    // The large image has the opposite alpha, so the one encoded between the two small ones
    // differs in size and in channel count as well.
    const Bytes small = image(9, 7, 1, alpha), large = image(300, 200, 2, !alpha);
    Bytes fresh;
    // A new thread starts without anything kept from earlier images, which makes its file the
    // reference. The join comes before fresh is read.
    std::thread([&] { fresh = encode_png(9, 7, small.data()); }).join();
    // Otherwise two failed encodings, both empty, would compare as equal.
    ASSERT_FALSE(fresh.empty());
    EXPECT_FALSE(encode_png(300, 200, large.data()).empty());
    EXPECT_EQ(encode_png(9, 7, small.data()), fresh);
  }
}

// The files are no larger than the former writer's (stb_image_write at zlib's level
// 8) on every texture: the example scene's three of 64 x 64, ramps under a grain of
// 256 x 256 as bench/run makes them, and the decoders' fixtures of a few pixels.
TEST(PngEncode, NoLargerThanStbImageWrite) {
  struct Image {
    std::string name;
    std::uint32_t width, height;
    Bytes rgba;
  };
  std::vector<Image> images;
  for (const char* name : {"Brick Wall.bmp", "Ground.BMP", "ROOF.bmp"}) {
    std::ifstream in(std::string(DRX_SOURCE_DIR "/examples/textures/") + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Not const, so that the pixels can be moved into the list below.
    auto d = decode(file);
    ASSERT_TRUE(d.ok()) << name << ": " << d.error;
    images.push_back({name, d.width, d.height, std::move(d.rgba)});
  }
  for (const std::uint32_t i : {0u, 1u}) {
    Image ramp{"ramp " + std::to_string(i), 256, 256, {}};
    for (std::uint32_t y = 0; y < 256; ++y) {
      for (std::uint32_t x = 0; x < 256; ++x) {
        // The top four bits give a grain of 0 to 15. The ramps stay at 223 or less, so the sum
        // reaches 238 at most and never wraps in a byte.
        const std::uint32_t g = drxtest::pattern(x, y, i) >> 28;
        ramp.rgba.insert(ramp.rgba.end(), {static_cast<std::uint8_t>((x + 7 * i) % 224 + g),
                                           static_cast<std::uint8_t>((y + 13 * i) % 224 + g),
                                           static_cast<std::uint8_t>((x + y) / 4 % 224 + g), 255});
      }
    }
    images.push_back(std::move(ramp));
  }
  for (const BmpFixture& f : drxtest::bmp_fixtures()) images.push_back({f.name, f.width, f.height, f.rgba});
  for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) images.push_back({f.name, f.width, f.height, f.rgba});
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    const std::size_t pixels = std::size_t{im.width} * im.height;
    bool opaque = true;
    // One pixel short of 255 makes the whole image count as having alpha, the same rule the
    // encoder's colour type follows.
    for (std::size_t p = 0; p < pixels; ++p) opaque = opaque && im.rgba[4 * p + 3] == 255;
    Bytes packed;
    // stb_image_write stores the channels it is given, so opaque images go to it as RGB. Given
    // RGBA, it would carry a needless alpha and make the comparison too easy.
    for (std::size_t p = 0; p < pixels; ++p) packed.insert(packed.end(), &im.rgba[4 * p], &im.rgba[4 * p] + (opaque ? 3 : 4));
    const int channels = opaque ? 3 : 4;
    int former = 0;
    // The second argument is the stride in bytes; the packed rows have no gaps, so it is the width
    // times the channels.
    unsigned char* png = stbi_write_png_to_mem(packed.data(), static_cast<int>(im.width) * channels,
                                               static_cast<int>(im.width), static_cast<int>(im.height), channels,
                                               &former);
    ASSERT_NE(png, nullptr);
    // Only the length in former is needed from here on.
    STBIW_FREE(png);
    EXPECT_LE(encode_png(im.width, im.height, im.rgba.data()).size(), static_cast<std::size_t>(former));
  }
}

TEST(PngEncode, EmptyAndOversizedImagesGiveNoFile) {
  // A single pixel stands behind calls that declare up to 8193 of them, so the sizes must be
  // refused before any pixel is read. Each side is tried alone, at 0 and at one past 8192.
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_TRUE(encode_png(0, 1, pixel).empty());
  EXPECT_TRUE(encode_png(1, 0, pixel).empty());
  EXPECT_TRUE(encode_png(8193, 1, pixel).empty());
  EXPECT_TRUE(encode_png(1, 8193, pixel).empty());
}

}  // namespace

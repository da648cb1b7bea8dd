// Small BMP and TGA files of every form the texture decoders read, each with the
// pixels it must decode to: for the image tests, the fixture tool and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drxtest {

struct BmpFixture {
  std::string name;  // a file name without ".bmp"
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // R G B A, top row first
  // stb_image reads this form as the decoder must. It reads no RLE, no
  // BI_ALPHABITFIELDS, no channel wider than 8 bits, no header of 52 bytes, no
  // masks inside a 56-byte header and no gap before the pixels of an image
  // without a palette; it counts the palette of a 12-byte header 12 bytes short,
  // and an index past the stored palette is undefined to it.
  bool stb_reads = true;
};

// Every form, each a few pixels wide so that rows need padding: the headers of
// 12, 40, 52, 56, 108 and 124 bytes; 1, 4 and 8 bits with palettes whose size comes
// from biClrUsed, from 2^bits or from the pixel data offset; 16 and 32 bits BI_RGB
// (junk in the unused bits) and with masks; 24 bits; rows bottom-up and top-down;
// RLE8 and RLE4 streams with every escape.
std::vector<BmpFixture> bmp_fixtures();

// The fixture of that name; throws when there is none.
const BmpFixture& bmp_fixture(const std::string& name);

// A bottom-up BMP with a 40-byte header and a 16-colour palette (colour i the
// fixtures' palette colour i) whose pixel data is `stream`, RLE8 or RLE4 by `bits`.
std::vector<std::uint8_t> rle_bmp(unsigned bits, std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint8_t>& stream);

// A bottom-up 24-bit BI_RGB BMP with a 40-byte header of `rgb` (R G B, top row first).
std::vector<std::uint8_t> bmp24(std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& rgb);

// A TGA file of one form the decoder reads and the pixels it stands for.
struct TgaFixture {
  std::string name;  // a file name without ".tga"
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // R G B A, top row first
  // stb_image reads this form as the decoder must. It widens 5-bit channels by
  // rounding (v * 255 / 31) rather than by repeating their bits, reads no alpha of
  // 16 bits, takes an alpha that is 0 everywhere as it stands, ignores rows stored
  // right to left and refuses a colour map in a true-colour file.
  bool stb_reads = true;
};

// Every form: image types 1, 2, 3 and their run-length forms 9, 10, 11 (packets
// that run on into the next row, runs and raw packets); colour maps of 15, 16, 24
// and 32-bit entries, one not starting at index 0, and one in a true-colour file;
// 15, 16, 24 and 32-bit pixels, alpha varying and 0 everywhere; rows bottom-up,
// top-down and right to left; an ID field. Each a few pixels wide.
std::vector<TgaFixture> tga_fixtures();
const TgaFixture& tga_fixture(const std::string& name);

// A TGA file of `rgba` (R G B A, top row first): `bits` 24 or 32, run-length or
// plain, rows top-down or bottom-up.
std::vector<std::uint8_t> tga_of(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                                 unsigned bits, bool rle, bool top_down);

// The pseudo-random value the fixtures draw their pixels from.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y, std::uint32_t salt);

}  // namespace drxtest

// libFuzzer entry point for the texture images: decode_bmp (fuzz_bmp) or decode_tga
// (fuzz_tga, built with DRX_FUZZ_TGA=1) on the input and, when it decodes,
// encode_png of its pixels. Besides what the sanitizers and libFuzzer's limits
// catch, a run aborts when:
//   - an error comes with pixels, or a decoded image has no pixels or not
//     width * height * 4 bytes of them;
//   - the file's head, as the texture folder reads it first, refuses a file that
//     then decodes, or takes it for the other kind (a TGA head is taken as one only
//     when it begins no BMP);
//   - a decoded image gives no PNG, or one that does not start with the signature
//     and an IHDR of the image's sides, or whose IDAT does not inflate (zlib) to a
//     filter byte of 0 to 4 and 3 or 4 bytes a pixel for every row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "image/bmp.h"
#include "image/png.h"
#include "image/texture.h"
#include "image/tga.h"

#define DRX_HARNESS __attribute__((no_sanitize("coverage")))

namespace {

// An RLE file of a few bytes may declare any size: 1024 x 1024 keeps a run to 4 MiB
// of pixels and the PNG encoding of the largest images short.
constexpr std::uint32_t kMaxSide = 1024;
constexpr bool kTga = DRX_FUZZ_TGA != 0;

[[noreturn]] DRX_HARNESS void fail(const char* what) {
  std::fprintf(stderr, "dravexls fuzz check failed: %s\n", what);
  std::abort();
}

DRX_HARNESS std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

DRX_HARNESS void check_png(const std::vector<std::uint8_t>& png, std::uint32_t w, std::uint32_t h) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (png.size() < 8 + 25 + 12 + 12 || std::memcmp(png.data(), kSignature, 8) != 0) fail("no PNG signature");
  const std::uint8_t* ihdr = png.data() + 8;
  if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) fail("IHDR is not the first chunk");
  if (be32(ihdr + 8) != w || be32(ihdr + 12) != h) fail("IHDR has other sides than the image");
  const int channels = ihdr[17] == 2 ? 3 : ihdr[17] == 6 ? 4 : 0;
  if (ihdr[16] != 8 || channels == 0) fail("IHDR is not 8-bit RGB or RGBA");
  const std::uint8_t* idat = ihdr + 25;
  const std::uint32_t len = be32(idat);
  if (std::memcmp(idat + 4, "IDAT", 4) != 0 || png.size() - 8 - 25 - 12 - 12 != len) fail("no single IDAT");
  const std::size_t row = 1 + std::size_t{w} * channels;
  std::vector<std::uint8_t> raw(row * h + 1);
  uLongf raw_len = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_len, idat + 8, len) != Z_OK || raw_len != row * h) {
    fail("IDAT does not inflate to the image's rows");
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    if (raw[y * row] > 4) fail("a row's filter type is not 0 to 4");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the end is a heap overflow.
  std::uint8_t* copy = size ? static_cast<std::uint8_t*>(std::malloc(size)) : nullptr;
  if (size) std::memcpy(copy, data, size);
  const drx::image::Decoded d =
      kTga ? drx::image::decode_tga(copy, size, kMaxSide) : drx::image::decode_bmp(copy, size, kMaxSide);
  const drx::image::Head head =
      drx::image::read_head(copy, std::min(size, drx::image::kHeadBytes), kTga ? "fuzz.tga" : "fuzz.bmp");
  std::free(copy);
  if (d.ok()) {
    if (!head.error.empty()) fail("the head refuses a file that decodes");
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if ((head.kind == drx::image::Kind::kTga) != (kTga && !bmp)) fail("the head names the other kind");
  }
  if (!d.ok()) {
    if (!d.rgba.empty()) fail("an error with pixels");
    return 0;
  }
  if (d.width == 0 || d.height == 0 || d.width > kMaxSide || d.height > kMaxSide ||
      d.rgba.size() != std::size_t{d.width} * d.height * 4) {
    fail("a decoded image whose pixels do not match its sides");
  }
  check_png(drx::image::encode_png(d.width, d.height, d.rgba.data()), d.width, d.height);
  return 0;
}

// Writes texture files: the decoders' fixtures (every BMP and TGA form they read,
// as tests/bmp_fixtures.cpp makes them) and the example scene's three textures.
//
//   make_texture_fixtures DIR              the fixtures and the three textures
//   make_texture_fixtures --textures DIR   the three textures alone
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/bmp_fixtures.h"

namespace {

constexpr std::uint32_t kSide = 64;

using drxtest::pattern;

// Smooth noise in [0, 1) on a lattice of `cell` pixels that wraps at kSide, so that
// the textures tile.
double noise(std::uint32_t x, std::uint32_t y, std::uint32_t cell, std::uint32_t salt) {
  const std::uint32_t cells = kSide / cell;
  const std::uint32_t cx = x / cell, cy = y / cell;
  const double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
  const auto at = [&](std::uint32_t i, std::uint32_t j) {
    return (pattern(i % cells, j % cells, salt) >> 8) / 16777216.0;
  };
  const double top = at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx;
  const double bottom = at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// One pixel's own noise in [0, 1).
double grain(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  return (pattern(x, y, salt) >> 8) / 16777216.0;
}

std::uint8_t clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

using Texel = void (*)(std::uint32_t x, std::uint32_t y, double rgb[3]);

// Grass: greens in patches, with short lighter and darker blades.
void grass(std::uint32_t x, std::uint32_t y, double rgb[3]) {
  const double patch = noise(x, y, 16, 101) * 0.6 + noise(x, y, 8, 102) * 0.4;
  const double blade = noise(x, y * 4 % kSide, 2, 103);  // stretched upright
  const double g = grain(x, y, 104);
  rgb[0] = 35 + 45 * patch + 25 * g;
  rgb[1] = 85 + 70 * patch + 45 * blade + 20 * g;
  rgb[2] = 20 + 25 * patch + 10 * g;
}

// Bricks of 32 x 16 pixels with 2-pixel mortar lines, every other row shifted by
// half a brick; each brick its own shade.
void bricks(std::uint32_t x, std::uint32_t y, double rgb[3]) {
  const std::uint32_t row = y / 16, shift = row % 2 ? 16 : 0;
  const std::uint32_t bx = (x + shift) % kSide;
  const double g = grain(x, y, 201);
  if (y % 16 < 2 || bx % 32 < 2) {
    const double m = 165 + 30 * g;
    rgb[0] = m, rgb[1] = m - 5, rgb[2] = m - 15;
    return;
  }
  const double shade = grain(bx / 32, row, 202) * 0.35 + 0.8;
  const double spots = noise(x, y, 4, 203);
  rgb[0] = (135 + 40 * spots + 25 * g) * shade;
  rgb[1] = (50 + 20 * spots + 15 * g) * shade;
  rgb[2] = (35 + 15 * spots + 10 * g) * shade;
}

// Roof tiles: rows of 16 x 16 tiles with rounded lower ends, every other row
// shifted by half a tile. A row overlaps the one below: each tile is dark at its
// top, in the shadow of the row above, and the corners its round end leaves open
// show that shadow.
void roof(std::uint32_t x, std::uint32_t y, double rgb[3]) {
  const std::uint32_t row = y / 16, shift = row % 2 ? 8 : 0;
  const std::uint32_t tx = (x + shift) % kSide;
  const double g = grain(x, y, 301);
  const double across = (static_cast<double>(tx % 16) - 7.5) / 7.5;
  const double end = 15 - 6 * across * across;  // the lowest row of pixels of the tile
  const double ty = y % 16;
  if (ty > end || tx % 16 == 0) {
    rgb[0] = 50 + 15 * g, rgb[1] = 22 + 8 * g, rgb[2] = 14 + 6 * g;
    return;
  }
  const double bulge = 1 - 0.3 * across * across;
  const double light = (0.6 + 0.45 * ty / end) * bulge;
  const double shade = grain(tx / 16, row, 302) * 0.25 + 0.85;
  rgb[0] = (185 + 30 * g) * light * shade;
  rgb[1] = (80 + 15 * g) * light * shade;
  rgb[2] = (45 + 10 * g) * light * shade;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

std::vector<std::uint8_t> texture(Texel texel) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(kSide * kSide * 3);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      double c[3];
      texel(x, y, c);
      rgb.insert(rgb.end(), {clamp(c[0]), clamp(c[1]), clamp(c[2])});
    }
  }
  return drxtest::bmp24(kSide, kSide, rgb);
}

// The names as the example's files have them; its materials say "ground.bmp",
// "brick wall.bmp" and "roof.bmp", which match them ignoring case.
bool write_textures(const std::string& dir) {
  return write_file(dir + "/Ground.BMP", texture(grass)) &&
         write_file(dir + "/Brick Wall.bmp", texture(bricks)) &&
         write_file(dir + "/ROOF.bmp", texture(roof));
}

}  // namespace

int main(int argc, char** argv) {
  const bool textures_only = argc == 3 && std::strcmp(argv[1], "--textures") == 0;
  if (argc != 2 && !textures_only) {
    std::fprintf(stderr, "usage: make_texture_fixtures [--textures] DIR\n");
    return 2;
  }
  const std::string dir = argv[argc - 1];
  if (!textures_only) {
    for (const drxtest::BmpFixture& f : drxtest::bmp_fixtures()) {
      if (!write_file(dir + "/" + f.name + ".bmp", f.bytes)) return 1;
    }
    for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) {
      if (!write_file(dir + "/" + f.name + ".tga", f.bytes)) return 1;
    }
  }
  return write_textures(dir) ? 0 : 1;
}

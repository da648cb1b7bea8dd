// Writes N 24-bit BMP textures of SIDE x SIDE pixels, DIR/tex00.bmp on, for timing
// dravexls-gltf --textures: smooth colour ramps under a grain, which compress about
// as well as the game's photographic textures do.
//
//   make_bench_textures DIR N SIDE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/bmp_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bench_textures DIR N SIDE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const unsigned n = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const std::uint32_t side = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  for (unsigned i = 0; i < n; ++i) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t{side} * side * 3);
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        const std::uint32_t g = drxtest::pattern(x, y, i) >> 28;  // 0 to 15
        rgb.push_back(static_cast<std::uint8_t>((x + 7 * i) % 224 + g));
        rgb.push_back(static_cast<std::uint8_t>((y + 13 * i) % 224 + g));
        rgb.push_back(static_cast<std::uint8_t>((x + y) / 4 % 224 + g));
      }
    }
    const std::vector<std::uint8_t> bmp = drxtest::bmp24(side, side, rgb);
    char name[32];
    std::snprintf(name, sizeof name, "/tex%02u.bmp", i);
    const std::string path = dir + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    if (!f || std::fclose(f) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

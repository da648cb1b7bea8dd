// The TGA-textured example: the example's scene bytes with ".bmp" made ".tga" in
// its three texture names (the same length, so nothing else moves) and its BMP
// textures rewritten as TGA files.
#include "tga_example.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "image/bmp.h"
#include "tests/bmp_fixtures.h"

namespace drxtest {

namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void put_tga_example(const TempDir& dir) {
  std::vector<std::uint8_t> scene = read_bytes(DRX_SOURCE_DIR "/examples/example.4ds");
  int names = 0;
  for (std::size_t i = 0; i + 4 <= scene.size(); ++i) {
    if (scene[i] == '.' && scene[i + 1] == 'b' && scene[i + 2] == 'm' && scene[i + 3] == 'p') {
      scene[i + 1] = 't', scene[i + 2] = 'g', scene[i + 3] = 'a';
      ++names;
    }
  }
  if (names != 3) throw std::runtime_error("the example does not name three .bmp textures");
  dir.put("example.4ds", scene);
  std::filesystem::create_directories(dir.at("tga"));
  const struct {
    const char *bmp, *tga;
    unsigned bits;
    bool rle, top_down;
  } forms[] = {{"Ground.BMP", "Ground.TGA", 24, true, false},
               {"Brick Wall.bmp", "Brick Wall.tga", 32, false, true},
               {"ROOF.bmp", "ROOF.tga", 24, false, true}};
  for (const auto& f : forms) {
    const std::vector<std::uint8_t> bmp = read_bytes(std::string(DRX_SOURCE_DIR "/examples/textures/") + f.bmp);
    const drx::image::Decoded d = drx::image::decode_bmp(bmp.data(), bmp.size());
    if (!d.ok()) throw std::runtime_error(std::string(f.bmp) + ": " + d.error);
    dir.put(std::string("tga/") + f.tga, tga_of(d.width, d.height, d.rgba, f.bits, f.rle, f.top_down));
  }
}

}  // namespace drxtest

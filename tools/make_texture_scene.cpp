// Writes a scene whose materials name the given textures, one material each, and one
// small object that uses them all: the input of the test of drxcp.bat under a real
// command interpreter.
//
//   make_texture_scene OUT.4ds TEXTURE...
#include <cstdio>
#include <string>

#include "../tests/scene_builder.h"

using namespace drxtest;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_texture_scene OUT.4ds TEXTURE...\n");
    return 2;
  }
  const unsigned count = static_cast<unsigned>(argc - 2);
  SceneBuilder b;
  b.header(count);
  for (int i = 2; i < argc; ++i) b.textured(argv[i]);
  b.block_count(1);
  Mesh m = simple_mesh(3, {{0, 1, 2}}, 1);
  for (unsigned k = 2; k <= count; ++k) {
    TriBlock t;
    t.tris = {{0, 1, 2}};
    t.material = static_cast<std::uint8_t>(k);
    m.blocks.push_back(t);
  }
  b.object_with_levels(0, yaw_tf(0, 0, 0, 1, 0), {m}, "textures");
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(b.data().data(), 1, b.data().size(), f) == b.data().size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

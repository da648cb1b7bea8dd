// Writes N random 4DS scenes into a folder, for comparing two builds of the programs
// byte for byte: random materials, node trees, meshes with corners inside and
// outside their blocks, level-of-detail runs that both reader revisions read, blocks
// past the chunk size, odd floats (NaN, infinities, huge and tiny values), and
// copies cut at random points.
//   make_random_scenes DIR N [SEED]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../tests/scene_builder.h"

using namespace drxtest;

namespace {

// Builds each scene in memory from weighted random draws, cuts some short and writes each to its
// own numbered file. Every draw goes through this one generator, so a seed repeats a run, but
// adding, removing or reordering a draw changes what follows it. The C++ standard leaves the
// distributions' algorithms to the library, so another standard library may give other files for
// the same seed.
std::mt19937 rng;

// Gives 0 to n - 1; n must be at least 1, as n - 1 wraps round for 0.
unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
bool chance(unsigned percent) { return pick(100) < percent; }

float value() {
  switch (pick(20)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return pick(2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 2:
      // A power of two from 2^-125 to 2^124, so always finite and never subnormal.
      return std::ldexp(1.0f, static_cast<int>(pick(250)) - 125);
    case 3:
      // Odd multiples of 1/128 end in a 5 at the seventh decimal: a pick of 33 gives 0.2578125 -
      // 0.25 = 0.0078125, halfway between 0.007812 and 0.007813.
      return 0.0078125f * static_cast<float>(pick(64)) - 0.25f;  // ties at six decimals
    default:
      return std::uniform_real_distribution<float>(-100, 100)(rng);
  }
}

float unit() { return std::uniform_real_distribution<float>(-1, 1)(rng); }

Tf transform() {
  Tf t;
  for (float& v : t.t) v = chance(90) ? unit() * 50 : value();
  const float s = chance(80) ? 1 + unit() * 0.5f : value();
  // Each axis usually takes the shared s, so both uniform and non-uniform scales occur. The
  // quaternion below is not normalised.
  for (float& v : t.s) v = chance(70) ? s : 1 + unit();
  for (float& v : t.q) v = unit();
  return t;
}

std::string name() {
  static const char* names[] = {"obj", "House 01", "tree", "", "ROBJ", "a.b", "W\xe4nde", "x y z", "1st", "-sign"};
  return names[pick(sizeof names / sizeof *names)];
}

Mesh mesh(unsigned most_vertices) {
  Mesh m;
  const unsigned n = chance(5) ? 4097 + pick(2000) : pick(most_vertices) + 1;
  m.verts.resize(n);
  for (Vertex& v : m.verts) {
    v = {unit() * 10, unit() * 10, unit() * 10, unit(), unit(), unit(), unit(), unit()};
    if (chance(2)) v.x = value();
    if (chance(2)) v.nx = value();
    if (chance(2)) v.u = value();
  }
  const unsigned blocks = pick(4);
  for (unsigned k = 0; k < blocks; ++k) {
    TriBlock t;
    const unsigned count = chance(20) ? 1 : (chance(5) ? 4097 + pick(100) : pick(30));
    for (unsigned j = 0; j < count; ++j) {
      // About 3% of corners point at n to n + 4, past the vertex list. The largest n is 6096, so
      // even 6100 fits 16 bits.
      auto corner = [&] { return static_cast<std::uint16_t>(chance(3) ? n + pick(5) : pick(n)); };
      t.tris.push_back({corner(), corner(), corner()});
    }
    // Drawn without regard to the scene's material count, which can be as low as 0.
    t.material = static_cast<std::uint8_t>(pick(6));
    t.material_hi = chance(10) ? 0x80 : 0;
    m.blocks.push_back(t);
  }
  return m;
}

std::vector<std::uint8_t> scene() {
  SceneBuilder b;
  const unsigned materials = pick(6);
  const float colours[10] = {unit(), unit(), unit(), 0.5f + unit() / 2, 0.5f, 0.5f, 0, 0, 0, 1};
  b.header(materials);
  // The pick(7) calls below rely on this array having seven names.
  static const char* textures[] = {"wall.bmp", "brick wall.bmp", "a%b.bmp", "..", "x\\y.bmp", "ROOF.BMP", ""};
  for (unsigned i = 0; i < materials; ++i) {
    switch (pick(4)) {
      case 0:
        b.material(0x01000000, colours, {});
        break;
      case 1:
        b.material(0x01800440, colours, {textures[pick(7)], textures[pick(7)]});
        break;
      case 2:
        b.material(0x01848810, colours, {textures[pick(7)], textures[pick(7)]}, true, unit());
        break;
      default:
        b.textured(textures[pick(7)]);
        break;
    }
  }
  const unsigned nodes = pick(12);
  b.block_count(nodes);
  for (unsigned i = 0; i < nodes; ++i) {
    // Ranges from 0 to i + 1, one more than the i nodes written so far, so a parent need not be an
    // earlier node.
    const unsigned parent = pick(i + 2);
    switch (pick(6)) {
      case 0:
        b.group(parent, transform(), name());
        break;
      case 1:
        b.unknown_tf(parent, transform(), name());
        b.lod_run({mesh(30)});
        break;
      default: {
        std::vector<Mesh> levels;
        const unsigned count = 1 + pick(3);
        std::vector<float> floats;
        for (unsigned l = 0; l < count; ++l) {
          levels.push_back(mesh(l == 0 ? 200 : 40));
          // One float for each level, in the same order: usually 10, 20, 30.
          floats.push_back(chance(90) ? 10.0f * static_cast<float>(l + 1) : value());
        }
        // The head code 00 00 n is, to the 0.38 reader, mesh reference 0 and level count n.
        const unsigned subtype = chance(5) ? 0x42 : chance(50) ? 0x10 : 0x09;
        b.object(parent, transform(), name(), "", subtype, chance(90) ? 0x00 : 0x03);
        b.lod_run(levels, floats);
        break;
      }
    }
  }
  // Stray bytes after the last node, which the block count does not cover.
  if (chance(30)) b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01, 0x02});
  return b.data();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_random_scenes DIR N [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  // Seeded once, not for each scene, so a larger N with the same seed begins with the same files.
  rng.seed(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1);
  for (long i = 0; i < n; ++i) {
    std::vector<std::uint8_t> data = scene();
    // One scene in four is cut short somewhere.
    if (chance(25) && data.size() > 16) data.resize(16 + pick(static_cast<unsigned>(data.size() - 16)));
    char file[64];
    std::snprintf(file, sizeof file, "/scene%05ld.4ds", i);
    std::FILE* f = std::fopen((dir + file).c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
      std::perror((dir + file).c_str());
      return 1;
    }
  }
  return 0;
}

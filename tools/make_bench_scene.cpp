// Writes a large scene for timing the three programs, and the same geometry as a
// binary little-endian PLY file for a general 3D tool to convert alongside.
//
//   make_bench_scene OUT.4ds OUT.ply [SCALE]
//
// SCALE (default 1) multiplies the size: about 1,000,000 vertices and 1,000,000
// triangles at 1. The geometry sits in few, large mesh blocks (at most 61,440
// vertices each, under the 65,535 a block's 16-bit count can hold) under a small
// group hierarchy, so the block count stays far below the 4096 table rows even at
// large scales. Every object carries one to three levels of detail, written with
// object_with_levels: that is one stream which all three programs read, the 0.37
// walk as a level-of-detail run behind the object record and the 0.38 reader as the
// object's own level list, so one file times both forms.
//
// The PLY file lists every mesh block's vertices (stored position, normal and
// texture coordinate, all levels) in file order and its triangles with indices
// offset to that global list.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/scene_builder.h"

using namespace drxtest;

namespace {

// A ribbon is two rows of kRibbonLength vertices joined by 2 * (kRibbonLength - 1)
// triangles, so a mesh of ribbons has about as many triangles as vertices.
constexpr unsigned kRibbonLength = 256;
constexpr unsigned kRibbonVerts = 2 * kRibbonLength;
constexpr unsigned kMaxRibbons = 120;  // 61,440 vertices, 61,200 triangles

// A wavy surface of `ribbons` ribbons, split into two triangle blocks of different
// materials (one block when there is a single ribbon). `seed` varies the shape so
// that the values differ from mesh to mesh.
Mesh ribbons_mesh(unsigned ribbons, unsigned seed, std::uint8_t material) {
  Mesh m;
  m.verts.reserve(static_cast<std::size_t>(ribbons) * kRibbonVerts);
  const float phase = 0.37f * static_cast<float>(seed);
  for (unsigned r = 0; r < ribbons; ++r) {
    for (unsigned row = 0; row < 2; ++row) {
      for (unsigned j = 0; j < kRibbonLength; ++j) {
        const float s = static_cast<float>(j) * 0.0491f + phase;
        const float x = (static_cast<float>(r) + 0.43f * static_cast<float>(row)) * 1.731f - 97.5f;
        const float z = static_cast<float>(j) * 0.913f - 113.25f + 0.01f * static_cast<float>(seed);
        const float y = 3.7f * std::sin(s) + 0.61f * std::cos(0.21f * static_cast<float>(r) + phase);
        // The surface's normal: (-dy/dx, 1, -dy/dz), normalised.
        const float dz = 3.7f * std::cos(s) * 0.0491f / 0.913f;
        const float dx = -0.61f * std::sin(0.21f * static_cast<float>(r) + phase) * 0.21f / 1.731f;
        const float len = std::sqrt(dx * dx + 1.0f + dz * dz);
        const float u = static_cast<float>(j) / static_cast<float>(kRibbonLength - 1);
        const float v = static_cast<float>(row) * 0.125f + 0.0625f * static_cast<float>(r % 8);
        m.verts.push_back({x, y, z, -dx / len, 1.0f / len, -dz / len, u, v});
      }
    }
  }
  TriBlock first, second;
  first.material = material;
  second.material = static_cast<std::uint8_t>(material % 4 + 1);
  for (unsigned r = 0; r < ribbons; ++r) {
    TriBlock& b = ribbons > 1 && r >= ribbons / 2 ? second : first;
    const unsigned base = r * kRibbonVerts;
    for (unsigned j = 0; j + 1 < kRibbonLength; ++j) {
      const auto a = static_cast<std::uint16_t>(base + j);
      const auto c = static_cast<std::uint16_t>(base + kRibbonLength + j);
      b.tris.push_back({a, c, static_cast<std::uint16_t>(a + 1)});
      b.tris.push_back({static_cast<std::uint16_t>(a + 1), c, static_cast<std::uint16_t>(c + 1)});
    }
  }
  m.blocks.push_back(std::move(first));
  if (!second.tris.empty()) m.blocks.push_back(std::move(second));
  return m;
}

struct Ply {
  std::vector<Vertex> verts;
  std::vector<std::uint32_t> tris;  // three global indices a triangle

  void add(const Mesh& m) {
    const auto base = static_cast<std::uint32_t>(verts.size());
    verts.insert(verts.end(), m.verts.begin(), m.verts.end());
    for (const TriBlock& b : m.blocks) {
      for (const Tri& t : b.tris) {
        tris.push_back(base + t.a);
        tris.push_back(base + t.b);
        tris.push_back(base + t.c);
      }
    }
  }

  bool write(const char* path) const {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property float nx\nproperty float ny\nproperty float nz\n"
                 "property float s\nproperty float t\n"
                 "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 verts.size(), tris.size() / 3);
    // The machine is little-endian, as the format line says.
    bool ok = std::fwrite(verts.data(), sizeof(Vertex), verts.size(), f) == verts.size();
    std::vector<unsigned char> rec(13 * (tris.size() / 3));
    for (std::size_t i = 0; i < tris.size() / 3; ++i) {
      rec[13 * i] = 3;
      std::memcpy(&rec[13 * i + 1], &tris[3 * i], 12);
    }
    ok = ok && std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
    return std::fclose(f) == 0 && ok;
  }
};

bool write_file(const char* path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_bench_scene OUT.4ds OUT.ply [SCALE]\n");
    return 2;
  }
  const double scale = argc == 4 ? std::atof(argv[3]) : 1.0;
  if (!(scale > 0) || scale > 64) {
    std::fprintf(stderr, "make_bench_scene: SCALE must be above 0 and at most 64\n");
    return 2;
  }
  const auto target = static_cast<std::size_t>(1000000.0 * scale);

  // The objects first, so that the block count is known before the stream.
  struct Object {
    unsigned parent;  // BLOX of its group
    Tf tf;
    std::vector<Mesh> levels;
    std::string name;
  };
  std::vector<Object> objects;
  std::size_t total = 0;
  Ply ply;
  const unsigned level_ribbons[3] = {kMaxRibbons, 30, 8};
  // Hierarchy: city (BLOX 1) > 4 districts (2..5) > 2 quarters each (6..13).
  constexpr unsigned kDistricts = 4, kQuarters = 2;
  for (unsigned i = 0; total < target; ++i) {
    Object o;
    o.parent = 2 + kDistricts + i % (kDistricts * kQuarters);
    o.tf = yaw_tf(static_cast<float>(i % 7) * 37.5f - 110.0f, 0.25f * static_cast<float>(i % 3),
              static_cast<float>(i / 7) * 41.125f - 60.0f, 0.75f + 0.125f * static_cast<float>(i % 4),
              static_cast<float>((i * 37) % 360));
    o.name = "bldg" + std::to_string(i);
    const unsigned levels = 1 + i % 3;
    for (unsigned l = 0; l < levels && total < target; ++l) {
      unsigned ribbons = level_ribbons[l];
      const std::size_t left = (target - total + kRibbonVerts - 1) / kRibbonVerts;
      if (ribbons > left) ribbons = static_cast<unsigned>(left);
      o.levels.push_back(ribbons_mesh(ribbons, i * 3 + l, static_cast<std::uint8_t>(1 + (i + l) % 4)));
      total += static_cast<std::size_t>(ribbons) * kRibbonVerts;
    }
    objects.push_back(std::move(o));
  }

  SceneBuilder b;
  b.header(4);
  b.textured("asphalt.bmp");
  b.textured("brick wall.bmp");
  b.textured("roof tiles.bmp");
  b.textured("window.bmp");

  std::size_t blocks = 1 + kDistricts + kDistricts * kQuarters;
  for (const Object& o : objects) blocks += 1 + o.levels.size();
  // The block count field holds at most 4096 for the readers' tables; the node rows
  // (BLOX) are fewer than the blocks.
  if (blocks > 4096) {
    std::fprintf(stderr, "make_bench_scene: too many blocks for SCALE %g\n", scale);
    return 2;
  }
  b.block_count(static_cast<unsigned>(blocks));
  b.group(0, yaw_tf(0, 0, 0, 1, 0), "city");
  for (unsigned d = 0; d < kDistricts; ++d) {
    b.group(1, yaw_tf(static_cast<float>(d) * 400.0f - 600.0f, 0, 250.0f * static_cast<float>(d % 2), 1.5f,
                  static_cast<float>(d) * 22.5f),
            "district" + std::to_string(d));
  }
  for (unsigned q = 0; q < kDistricts * kQuarters; ++q) {
    b.group(2 + q / kQuarters, yaw_tf(static_cast<float>(q % kQuarters) * 120.0f, 0.5f, -35.0f, 1, 15),
            "quarter" + std::to_string(q));
  }
  std::size_t tris = 0;
  for (const Object& o : objects) {
    b.object_with_levels(o.parent, o.tf, o.levels, o.name);
    for (const Mesh& m : o.levels) {
      ply.add(m);
      for (const TriBlock& t : m.blocks) tris += t.tris.size();
    }
  }

  if (!write_file(argv[1], b.data()) || !ply.write(argv[2])) {
    std::fprintf(stderr, "make_bench_scene: cannot write the output files\n");
    return 1;
  }
  std::fprintf(stderr, "make_bench_scene: %zu objects, %zu blocks, %zu vertices, %zu triangles, %zu bytes\n",
               objects.size(), blocks, ply.verts.size(), tris, b.data().size());
  return 0;
}

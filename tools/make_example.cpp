// Writes examples/example.4ds: a small scene that all three programs read. A group
// hierarchy with rotation and scale, textured objects, one object with three levels
// of detail and a single-triangle collision block.
#include <cmath>
#include <cstdio>

#include "../tests/scene_builder.h"

using namespace drxtest;

namespace {

// A box of 24 vertices (4 a face, so each face has its own normal) and 12
// triangles, in one triangle block per material given. As in the game's own data,
// each triangle's corners a, b, c are stored so that (b - a) x (c - a) points the
// way of its vertex normals: a renderer that culls back faces relies on it.
Mesh box(float hx, float hy, float hz, std::uint8_t side_material, std::uint8_t top_material) {
  Mesh m;
  struct Face {
    float n[3], u[3], v[3];
  };
  const Face faces[6] = {
      {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
  };
  const float h[3] = {hx, hy, hz};
  TriBlock sides, top;
  sides.material = side_material;
  top.material = top_material;
  for (int f = 0; f < 6; ++f) {
    const Face& fc = faces[f];
    const auto base = static_cast<std::uint16_t>(m.verts.size());
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corner) {
      float p[3];
      for (int i = 0; i < 3; ++i) p[i] = (fc.n[i] + c[0] * fc.u[i] + c[1] * fc.v[i]) * h[i];
      m.verts.push_back({p[0], p[1], p[2], fc.n[0], fc.n[1], fc.n[2], (c[0] + 1) / 2, (c[1] + 1) / 2});
    }
    TriBlock& b = f == 4 ? top : sides;
    // The corners run (-1, -1), (1, -1), (1, 1), (-1, 1) in (u, v), and u x v = -n.
    b.tris.push_back({base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 1)});
    b.tris.push_back({base, static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(base + 2)});
  }
  m.blocks = {sides, top};
  return m;
}

// A four-sided pyramid: 5 vertices, 6 triangles. The base corners' normals lean
// outwards and down, so that they agree with the sides and with the base.
Mesh pyramid(float r, float height, std::uint8_t material) {
  Mesh m;
  m.verts = {{0, height, 0, 0, 1, 0, 0.5f, 0},        {-r, 0, -r, -0.6f, -0.5f, -0.6f, 0, 1},
             {r, 0, -r, 0.6f, -0.5f, -0.6f, 1, 1},      {r, 0, r, 0.6f, -0.5f, 0.6f, 0, 1},
             {-r, 0, r, -0.6f, -0.5f, 0.6f, 1, 1}};
  TriBlock b;
  b.material = material;
  b.tris = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4}, {1, 2, 3}, {1, 3, 4}};
  m.blocks = {b};
  return m;
}

// A tetrahedron: 4 vertices, 4 triangles.
Mesh tetrahedron(float r, std::uint8_t material) {
  Mesh m;
  m.verts = {{0, r, 0, 0, 1, 0, 0.5f, 0},        {-r, -r, -r, -0.6f, -0.6f, -0.6f, 0, 1},
             {r, -r, -r, 0.6f, -0.6f, -0.6f, 1, 1}, {0, -r, r, 0, -0.6f, 0.8f, 0.5f, 1}};
  TriBlock b;
  b.material = material;
  b.tris = {{0, 2, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}};
  m.blocks = {b};
  return m;
}

// A ground quad plus a single-triangle block the game uses for collisions only.
Mesh ground(float r) {
  Mesh m;
  m.verts = {{-r, 0, -r, 0, 1, 0, 0, 0}, {r, 0, -r, 0, 1, 0, 4, 0}, {r, 0, r, 0, 1, 0, 4, 4},
             {-r, 0, r, 0, 1, 0, 0, 4}, {0, 0.5f, 0, 0, 1, 0, 2, 2}};
  TriBlock quad, collision;
  quad.material = 1;
  quad.tris = {{0, 2, 1}, {0, 3, 2}};
  collision.material = 1;
  collision.tris = {{0, 4, 1}};
  m.blocks = {quad, collision};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example OUT.4ds\n");
    return 2;
  }
  SceneBuilder b;
  b.header(4);
  // Colours of their own, so that a tool that shows the material colours tells the
  // roofs from the ground they face the same way as.
  const float grass[10] = {0.25f, 0.5f, 0.25f, 0.375f, 0.625f, 0.25f, 0, 0, 0, 1};
  const float brick[10] = {0.5f, 0.25f, 0.125f, 0.75f, 0.375f, 0.25f, 0, 0, 0, 1};
  const float tiles[10] = {0.375f, 0.125f, 0.125f, 0.5f, 0.125f, 0.125f, 0, 0, 0, 1};
  b.material(0x01000010, grass, {"ground.bmp"});
  b.material(0x01000010, brick, {"brick wall.bmp"});  // a name with a blank: copied as brickwall.bmp
  b.material(0x01000010, tiles, {"roof.bmp"});
  const float stone[10] = {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.55f, 0, 0, 0, 1};
  b.material(0x01000000, stone, {});  // no texture

  b.block_count(7);
  b.group(0, yaw_tf(0, 0, 0, 1, 0), "world");                      // BLOX 1
  b.object_with_levels(1, yaw_tf(0, 0, 0, 1, 0), {ground(20)}, "ground");  // 2
  b.group(1, yaw_tf(6, 0, -4, 2, 30), "village");                  // 3: rotated and scaled
  b.object_with_levels(3, yaw_tf(0, 1, 0, 1, 0), {box(1, 1, 1, 2, 3)}, "house");  // 4
  b.object_with_levels(3, yaw_tf(-3, 0.5f, 2, 0.5f, 45), {box(1, 1, 2, 2, 3)}, "barn");  // 5
  b.object_with_levels(1, yaw_tf(-8, 0, 6, 1, 0),
                       {box(1, 3, 1, 4, 3), pyramid(1.5f, 5, 4), tetrahedron(1.5f, 4)},
                       "tower");  // 6: three levels of detail
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(b.data().data(), 1, b.data().size(), f) == b.data().size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

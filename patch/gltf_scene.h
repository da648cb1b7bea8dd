// The scene as the way back from a GLB reads it: dravexls-gltf's model of it,
// each mesh block where the file holds it and each node record's transform
// floats; and the GLB's node transforms as matrices, for comparing its meshes.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "../gltf/gltf_backend.h"
#include "../gltfin/glb_in.h"

namespace drx::patch {

// A triangle block as the scene holds it.
struct SceneTriangles {
  unsigned count = 0;
  std::uint8_t field[2] = {};
  const std::uint8_t* corners = nullptr;
};

// A mesh block as the scene holds it, and where dravexls-gltf put its vertices.
struct SceneBlock {
  std::size_t pos = 0, end = 0, records_pos = 0;
  unsigned count = 0;
  bool whole = false;  // the file holds all of it
  Placement placement;
  std::vector<SceneTriangles> triangles;
  int vertex_set = -1;  // in the model; -1: none
  int owner = -1;       // the model node of its object
};

// A node record's transform floats as stored, and its row as the reader composed it.
struct RecordTransform {
  std::uint32_t pos = 0;
  NodeKind kind = NodeKind::kGroup;
  int row = 0, parent_row = 0;
  std::array<FloatField, 10> floats{};
  unsigned held = 0;
  Transform composed{};
};

// dravexls-gltf's model of the scene, and the blocks beside it.
class SceneReading final : public OutputBackend {
 public:
  SceneReading() : gltf_(false) {}
  void node_read(Context& cx, const NodeRecord& n) override {
    gltf_.node_read(cx, n);
    owner_ = static_cast<int>(gltf_.model().nodes.size()) - 1;
    ++node_records;
    if (n.floats_held >= 3) translations[static_cast<std::uint32_t>(n.pos)] = {n.floats[0], n.floats[1], n.floats[2]};
    RecordTransform& r = records.emplace_back();
    r.pos = static_cast<std::uint32_t>(n.pos);
    r.kind = n.kind;
    r.row = n.row;
    r.parent_row = n.parent_row;
    std::copy(std::begin(n.floats), std::end(n.floats), r.floats.begin());
    r.held = n.floats_held;
    r.composed = n.composed;
  }
  void mesh_block(Context& cx, const MeshBlock& b) override {
    SceneBlock& s = blocks.emplace_back();
    s.pos = b.pos;
    s.end = b.end;
    s.records_pos = b.records_pos;
    s.count = b.count;
    s.placement = b.placement;
    s.owner = owner_;
    s.whole = b.count_held && b.held == b.count && !b.cut && b.blocks_held &&
              b.triangle_blocks.size() == b.blocks;
    for (const TriangleBlock& t : b.triangle_blocks) {
      s.whole = s.whole && t.whole;
      s.triangles.push_back({t.count, {t.field[0], t.field[1]}, t.corners});
    }
    const std::size_t sets = gltf_.model().vertex_sets.size();
    gltf_.mesh_block(cx, b);
    if (gltf_.model().vertex_sets.size() > sets) s.vertex_set = static_cast<int>(sets);
  }
  bool write_binary(Context& cx, Sink& out) override {
    materials = std::make_unique<MaterialTable>(cx.materials);
    return gltf_.write_binary(cx, out);
  }

  const gltf::Model& model() const { return gltf_.model(); }
  std::vector<SceneBlock> blocks;
  int node_records = 0;
  std::unique_ptr<MaterialTable> materials;
  // The stored translation floats of each node record, by its position.
  std::map<std::uint32_t, std::array<FloatField, 3>> translations;
  // Every node record's transform, in the file's order.
  std::vector<RecordTransform> records;

 private:
  GltfBackend gltf_;
  int owner_ = 0;
};

// A 4 x 4 column-major matrix.
using Matrix = std::array<double, 16>;
inline constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  }
  return r;
}

inline Matrix local(const gltfin::Node& n) {
  if (n.has_matrix) return n.matrix;
  const double x = n.rotation[0], y = n.rotation[1], z = n.rotation[2], w = n.rotation[3];
  const double s[3] = {n.scale[0], n.scale[1], n.scale[2]};
  Matrix m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
              2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
              2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
              n.translation[0], n.translation[1], n.translation[2], 1};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) m[c * 4 + r] *= s[c];
  }
  return m;
}

inline Matrix world(const gltfin::Model& g, int node) {
  Matrix m = kIdentity;
  for (int at = node; at >= 0; at = g.nodes[static_cast<std::size_t>(at)].parent) {
    m = multiply(local(g.nodes[static_cast<std::size_t>(at)]), m);
  }
  return m;
}

// The transpose of the inverse of the upper 3 x 3, for normals; false when singular.
inline bool normal_matrix(const Matrix& m, double out[3][3]) {
  const double a[3][3] = {{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
  // Cofactors divided by the determinant are the inverse's transpose.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      out[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
    }
  }
  return true;
}

inline void unit(float v[3]) {
  const double x = v[0], y = v[1], z = v[2];
  const double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0) || !std::isfinite(len)) return;
  v[0] = static_cast<float>(x / len);
  v[1] = static_cast<float>(y / len);
  v[2] = static_cast<float>(z / len);
}

}  // namespace drx::patch

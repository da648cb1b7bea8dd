// Objects turned or scaled as a whole in a GLB written back to their node
// records: the translation, rotation and scale a record's row must hold for the
// object to be placed as the GLB has it, where the row can hold that at all; and
// the meshes of such nodes with the edit applied, for the comparison.
#include "node_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "patch.h"

namespace drx::patch {

namespace {

// A node turned or scaled as a whole. dravexls-gltf places every vertex into the
// GLB, so a node's transform there is an edit E of placed positions. A record's
// row places a stored v at N (S After M Before v + t): N negates the output's x, S
// is the row's scale, M the matrix of its quaternion, Before and After the axis
// settings. The edited placement E N (S After M Before v + t) is a row's again
// when G S After M = S' After M' for G = N L N (L the linear part of E), a
// diagonal S' and a rotation M': the row's scale applies after its rotation, on
// the output's axes, so an edit's scale must lie along them once it is turned.
using ld = long double;
using M3 = std::array<std::array<ld, 3>, 3>;
using Q4 = std::array<ld, 4>;

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    }
  }
  return r;
}

M3 transposed(const M3& a) {
  M3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  }
  return r;
}

ld det(const M3& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

ld largest(const ld* v, int n) {
  ld m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// The unit quaternion (x, y, z, w; w the real part) of a rotation matrix as the
// placement builds it from a quaternion. Components that are only the rounding
// of this arithmetic are 0.
Q4 quaternion_of(const M3& m) {
  Q4 q;
  const ld tr = m[0][0] + m[1][1] + m[2][2];
  if (tr > 0) {
    const ld s = std::sqrt(tr + 1) * 2;
    q = {(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, s / 4};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const ld s = std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]) * 2;
    q = {s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s};
  } else if (m[1][1] > m[2][2]) {
    const ld s = std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]) * 2;
    q = {(m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
  } else {
    const ld s = std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]) * 2;
    q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4, (m[1][0] - m[0][1]) / s};
  }
  const ld len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (ld& c : q) {
    c /= len;
    if (std::fabs(c) < 0x1p-32L) c = 0;
  }
  return q;
}

// The Hamilton product with component 0 as the real part, as rows compose.
Q4 hamilton(const Q4& a, const Q4& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3], a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]};
}

// How far a row may lie from the edited one and still be taken for it, relative
// to the largest component: the rounding of the GLB's floats and of ours. An
// edit is written to a record only where it is a row's within kExpressible;
// blocks the new row then places within the float spacing of the GLB's
// positions keep their bytes, the others are rebuilt.
constexpr ld kNoise = 0x1p-21L;
constexpr ld kExpressible = 1e-5L;

// The composed row an edit asks for: translation, scale, quaternion in record
// order; and the edit as the GLB has it, for the summary.
struct WantedRow {
  ld t[3] = {}, s[3] = {}, q[4] = {};
  Q4 turn{0, 0, 0, 1};     // its rotation on the GLB's axes (x, y, z, w)
  ld factor[3] = {1, 1, 1};  // its scale on the GLB's axes
};

// The row `c` edited by `e`; false where no row places as the edit does.
bool edited_row(const Transform& c, const Matrix& e, WantedRow& out) {
  if (e[3] != 0 || e[7] != 0 || e[11] != 0 || e[15] != 1) return false;  // not affine
  M3 L, G;
  const ld n[3] = {-1, 1, 1};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      L[i][j] = e[static_cast<std::size_t>(j * 4 + i)];
      G[i][j] = n[i] * n[j] * L[i][j];
    }
  }
  if (!(det(L) > 0)) return false;  // flattened or mirrored
  const ld t0[3] = {c.tx, c.ty, c.tz}, s0[3] = {c.sx, c.sy, c.sz};
  for (int i = 0; i < 3; ++i) {
    out.t[i] = n[i] * (L[i][0] * n[0] * t0[0] + L[i][1] * n[1] * t0[1] + L[i][2] * n[2] * t0[2] + e[static_cast<std::size_t>(12 + i)]);
  }
  const Placement placement(c, AxisSettings{});  // the axis settings of every reading
  double before[3][3], after[3][3];
  placement.axis_matrices(before, after);
  M3 A, M0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      A[i][j] = after[i][j];
      M0[i][j] = placement.matrix()[i][j];
    }
  }
  ld big = 0;
  for (const auto& row : G) big = std::max(big, largest(row.data(), 3));
  bool scale_only = true;
  for (int i = 0; i < 3; ++i) {
    scale_only = scale_only && G[i][i] > 0;
    for (int j = 0; j < 3; ++j) scale_only = scale_only && (i == j || std::fabs(G[i][j]) <= kExpressible * big);
  }
  if (scale_only) {
    // The row's rotation stays, whatever its length.
    for (int i = 0; i < 3; ++i) {
      out.s[i] = G[i][i] * s0[i];
      out.factor[i] = G[i][i];
    }
    const ld q0[4] = {c.rx, c.ry, c.rz, c.rw};
    std::copy(q0, q0 + 4, out.q);
  } else {
    M3 H;
    for (int i = 0; i < 3; ++i) {
      if (!(s0[i] != 0)) return false;
      for (int j = 0; j < 3; ++j) H[i][j] = G[i][j] * s0[j];
    }
    // H = S' R for a rotation R: H H^T is then S'^2.
    const M3 HH = mul(H, transposed(H));
    ld sp[3];
    for (int i = 0; i < 3; ++i) {
      sp[i] = std::copysign(std::sqrt(HH[i][i]), s0[i]);
      for (int j = 0; j < i; ++j) {
        if (!(std::fabs(HH[i][j]) <= kExpressible * std::sqrt(HH[i][i] * HH[j][j]))) return false;
      }
    }
    M3 R;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) R[i][j] = H[i][j] / sp[i];
    }
    if (!(det(R) > 0)) return false;
    // Turning a rotation needs a rotation: a quaternion of unit length.
    const M3 MM = mul(M0, transposed(M0));
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (!(std::fabs(MM[i][j] - (i == j ? 1 : 0)) <= kExpressible)) return false;
      }
    }
    const Q4 q = quaternion_of(mul(mul(transposed(A), R), mul(A, M0)));
    std::copy(q.begin(), q.end(), out.q);
    for (int i = 0; i < 3; ++i) {
      out.s[i] = sp[i];
      out.factor[i] = sp[i] / s0[i];
    }
    // N R N on the GLB's axes: the quaternion's y and z negated.
    const Q4 r = quaternion_of(R);
    out.turn = {r[0], -r[1], -r[2], r[3]};
  }
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(out.q[i]) || (i < 3 && (!std::isfinite(out.t[i]) || !std::isfinite(out.s[i])))) return false;
  }
  return true;
}

// One translation or scale float of a record: the stored one where its row
// comes within `noise` of `want`, else the float whose row comes nearest.
float record_float(float stored, const float* parent, bool product, ld want, ld noise) {
  auto row = [&](float v) -> ld {
    if (!parent) return v;
    return static_cast<float>(product ? static_cast<ld>(v) * *parent : static_cast<ld>(v) + *parent);
  };
  if (std::fabs(row(stored) - want) <= noise) return stored;
  if (parent && product && *parent == 0) return NAN;
  const float v = static_cast<float>(!parent ? want : product ? want / *parent : want - *parent);
  float best = v;
  ld err = std::fabs(row(v) - want);
  for (const float w : {std::nextafter(v, -INFINITY), std::nextafter(v, INFINITY)}) {
    const ld d = std::fabs(row(w) - want);
    if (d < err) {
      best = w;
      err = d;
    }
  }
  return best;
}

// The ten floats of record `r` whose row, composed with `parent` (null: not
// composed), is `want`: each part as stored where it already gives it. False
// where none do, within the float spacing.
bool record_for(const RecordTransform& r, const float* parent, const WantedRow& want, float out[10]) {
  if (r.held < 10) return false;
  for (int k = 0; k < 10; ++k) out[k] = r.floats[static_cast<std::size_t>(k)].value();
  const ld tn = largest(want.t, 3), sn = largest(want.s, 3), qn = std::max<ld>(1, largest(want.q, 4));
  for (int k = 0; k < 3; ++k) {
    out[k] = record_float(out[k], parent ? parent + k : nullptr, false, want.t[k], kNoise * tn);
    out[3 + k] = record_float(out[3 + k], parent ? parent + 3 + k : nullptr, true, want.s[k], kNoise * sn);
  }
  const Q4 wq = {want.q[0], want.q[1], want.q[2], want.q[3]};
  auto row_q = [&](const float* b) {
    Q4 q = {b[0], b[1], b[2], b[3]};
    if (parent) {
      q = hamilton({parent[6], parent[7], parent[8], parent[9]}, q);
      for (ld& c : q) c = static_cast<float>(c);
    }
    return q;
  };
  // q and -q are one rotation.
  auto off = [&](const Q4& q) {
    ld d = 0, e = 0;
    for (int k = 0; k < 4; ++k) {
      d = std::max(d, std::fabs(q[static_cast<std::size_t>(k)] - wq[static_cast<std::size_t>(k)]));
      e = std::max(e, std::fabs(q[static_cast<std::size_t>(k)] + wq[static_cast<std::size_t>(k)]));
    }
    return std::min(d, e);
  };
  if (!(off(row_q(out + 6)) <= kNoise * qn)) {
    Q4 b = wq;
    if (parent) {
      const Q4 conj = {parent[6], -parent[7], -parent[8], -parent[9]};
      const ld n2 = conj[0] * conj[0] + conj[1] * conj[1] + conj[2] * conj[2] + conj[3] * conj[3];
      if (!(n2 > 0)) return false;
      b = hamilton(conj, wq);
      for (ld& c : b) c /= n2;
    }
    // The sign nearer the stored quaternion, else the one with the real part of
    // the placement (w) positive.
    ld dot = 0;
    for (int k = 0; k < 4; ++k) dot += b[static_cast<std::size_t>(k)] * out[6 + k];
    bool flip = dot < 0;
    if (dot == 0) {
      for (const int k : {3, 0, 1, 2}) {
        if (b[static_cast<std::size_t>(k)] != 0) {
          flip = b[static_cast<std::size_t>(k)] < 0;
          break;
        }
      }
    }
    for (int k = 0; k < 4; ++k) out[6 + k] = static_cast<float>(flip ? -b[static_cast<std::size_t>(k)] : b[static_cast<std::size_t>(k)]);
  }
  // The row the floats give, checked against the one wanted.
  Transform t;
  t.load(out);
  if (parent) compose(t, parent);
  float v[10];
  t.store(v);
  for (int k = 0; k < 10; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (!(std::fabs(v[k] - want.t[k]) <= 0x1p-18L * tn) || !(std::fabs(v[3 + k] - want.s[k]) <= 0x1p-18L * sn)) return false;
  }
  return off(Q4{v[6], v[7], v[8], v[9]}) <= 0x1p-18L * qn;
}

}  // namespace

bool moves_only(const Matrix& w) {
  return w[0] == 1 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 1 && w[6] == 0 && w[7] == 0 &&
         w[8] == 0 && w[9] == 0 && w[10] == 1 && w[11] == 0 && w[15] == 1;
}

namespace {

// The parts of record `r` that `now` changes ("translation, scale and rotation"),
// "" for none.
std::string parts_changed(const RecordTransform& r, const float now[10]) {
  bool part[3] = {false, false, false};
  for (unsigned k = 0; k < r.held; ++k) {
    const float was = r.floats[k].value();
    if (std::memcmp(&was, &now[k], 4) != 0) part[k < 3 ? 0 : k < 6 ? 1 : 2] = true;
  }
  static const char* const kPart[3] = {"translation", "scale", "rotation"};
  std::vector<std::string> fields;
  for (int k = 0; k < 3; ++k) {
    if (part[k]) fields.push_back(kPart[k]);
  }
  if (fields.empty()) return "";
  std::string list = fields[0];
  for (std::size_t k = 1; k < fields.size(); ++k) list += (k + 1 == fields.size() ? " and " : ", ") + fields[k];
  return list;
}

// The summary line of a record written for a node turned or scaled: the edit on
// the GLB's axes and the parts of the record that changed; "" when none did.
std::string turned_line(const std::string& name, const WantedRow& want, const RecordTransform& r, const float now[10]) {
  const std::string list = parts_changed(r, now);
  if (list.empty()) return "";
  std::string what;
  Q4 q = want.turn;
  if (q[3] < 0) {
    for (ld& c : q) c = -c;
  }
  const ld v = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (v > 0) {
    what = format_line("turned by %f degrees about %f %f %f", static_cast<double>(2 * std::atan2(v, q[3]) * 180 / 3.14159265358979323846264338327950288L),
                       // + 0.0: no -0.000000 for a component of 0.
                       static_cast<double>(q[0] / v) + 0.0, static_cast<double>(q[1] / v) + 0.0, static_cast<double>(q[2] / v) + 0.0);
  }
  if (std::fabs(want.factor[0] - 1) > kNoise || std::fabs(want.factor[1] - 1) > kNoise || std::fabs(want.factor[2] - 1) > kNoise) {
    what += format_line("%sscaled by %f %f %f", what.empty() ? "" : " and ", static_cast<double>(want.factor[0]),
                        static_cast<double>(want.factor[1]), static_cast<double>(want.factor[2]));
  }
  if (what.empty()) what = "moved";  // a matrix that only moves it
  return name + ": " + what + ": its node record's " + list + " written";
}

// The placed positions of one mesh block as the scene now stands, sorted by x,
// to find the record a vertex the GLB turned lies at, and how near it must lie:
// eight float steps of the block's largest coordinate or translation.
struct PlacedBlock {
  const float* p = nullptr;
  std::size_t count = 0;
  double slack = 0;
  std::vector<std::uint32_t> by_x;
};

// The mesh of GLB node `node` with the node's transform `w` applied as the
// comparison applies it, to positions and normals, and each position that lies
// within the float spacing of where the scene now places a record of its blocks
// taken as that placed position: a record turned with its object then keeps its
// bytes. False, and nothing changed, where `w` cannot be applied.
bool bake(gltfin::Model& g, std::size_t node, const Matrix& w, const SceneReading& now,
          const std::map<std::uint32_t, std::size_t>& block_at, std::map<std::uint32_t, PlacedBlock>& placed) {
  double nm[3][3];
  if (!normal_matrix(w, nm)) return false;
  gltfin::Node& n = g.nodes[node];
  gltfin::Mesh mesh = g.meshes[static_cast<std::size_t>(n.mesh)];
  std::vector<const PlacedBlock*> blocks;
  auto add_block = [&](std::uint32_t pos) {
    const auto it = block_at.find(pos);
    if (it == block_at.end()) return;
    const SceneBlock& sb = now.blocks[it->second];
    if (sb.vertex_set < 0) return;
    PlacedBlock& b = placed[pos];
    if (!b.p) {
      const gltf::VertexSet& v = now.model().vertex_sets[static_cast<std::size_t>(sb.vertex_set)];
      b.p = v.positions.data();
      b.count = v.count();
      const Transform& t = sb.placement.transform();
      double extent = std::max({std::fabs(double{t.tx}), std::fabs(double{t.ty}), std::fabs(double{t.tz})});
      double far = 0;
      for (std::size_t i = 0; i < 3 * b.count; ++i) far = std::max(far, std::fabs(double{b.p[i]}));
      b.slack = 0x1p-20 * (far + (std::isfinite(extent) ? extent : 0));
      b.by_x.resize(b.count);
      for (std::size_t i = 0; i < b.count; ++i) b.by_x[i] = static_cast<std::uint32_t>(i);
      std::sort(b.by_x.begin(), b.by_x.end(), [&](std::uint32_t x, std::uint32_t y) { return b.p[3 * x] < b.p[3 * y]; });
    }
    if (std::find(blocks.begin(), blocks.end(), &b) == blocks.end()) blocks.push_back(&b);
  };
  if (mesh.extras.mesh_pos) {
    add_block(*mesh.extras.mesh_pos);
  } else if (n.extras.mesh_pos) {
    add_block(*n.extras.mesh_pos);
  }
  for (const std::uint32_t pos : mesh.extras.primitive_mesh_pos) add_block(pos);

  // Primitives over one vertex array keep sharing it.
  std::map<std::array<const void*, 3>, std::pair<gltfin::Values<float>, gltfin::Values<float>>> done;
  for (gltfin::Primitive& p : mesh.primitives) {
    const std::array<const void*, 3> key = {p.positions.begin(), p.normals ? p.normals.begin() : nullptr,
                                            p.record_index ? p.record_index.begin() : nullptr};
    if (const auto it = done.find(key); it != done.end()) {
      p.positions = it->second.first;
      if (p.normals) p.normals = it->second.second;
      continue;
    }
    const std::size_t count = p.vertex_count();
    std::vector<float> pos(3 * count), nor;
    for (std::size_t i = 0; i < count; ++i) {
      const double x = p.positions[3 * i], y = p.positions[3 * i + 1], z = p.positions[3 * i + 2];
      float* out = &pos[3 * i];
      for (int r = 0; r < 3; ++r) {
        out[r] = static_cast<float>(w[static_cast<std::size_t>(r)] * x + w[static_cast<std::size_t>(4 + r)] * y +
                                    w[static_cast<std::size_t>(8 + r)] * z + w[static_cast<std::size_t>(12 + r)]);
        if (!std::isfinite(out[r])) return false;
      }
      const float* best = nullptr;
      double nearest = INFINITY;
      for (const PlacedBlock* b : blocks) {
        auto consider = [&](std::size_t k) {
          const float* q = b->p + 3 * k;
          const double d = std::max({std::fabs(double{q[0]} - out[0]), std::fabs(double{q[1]} - out[1]), std::fabs(double{q[2]} - out[2])});
          if (d <= b->slack && d < nearest) {
            best = q;
            nearest = d;
          }
        };
        // Its record, where the GLB says which it is, first.
        std::int64_t hint = -1;
        if (p.record_index) {
          const double r = (*p.record_index)[i];
          if (r >= 0 && r < static_cast<double>(b->count) && std::floor(r) == r) hint = static_cast<std::int64_t>(r);
        } else if (count == b->count) {
          hint = static_cast<std::int64_t>(i);
        }
        if (hint >= 0) consider(static_cast<std::size_t>(hint));
        if (best) break;
        auto at = std::lower_bound(b->by_x.begin(), b->by_x.end(), out[0] - b->slack,
                                   [&](std::uint32_t k, double x0) { return b->p[3 * k] < x0; });
        for (; at != b->by_x.end() && b->p[3 * *at] <= out[0] + b->slack; ++at) consider(*at);
      }
      if (best) std::memcpy(out, best, 12);
    }
    if (p.normals) {
      nor.resize(3 * count);
      for (std::size_t i = 0; i < count; ++i) {
        const double a = p.normals[3 * i], b = p.normals[3 * i + 1], c = p.normals[3 * i + 2];
        for (int r = 0; r < 3; ++r) nor[3 * i + static_cast<std::size_t>(r)] = static_cast<float>(nm[r][0] * a + nm[r][1] * b + nm[r][2] * c);
        unit(&nor[3 * i]);
      }
    }
    p.positions = gltfin::Values<float>(std::move(pos));
    if (p.normals) p.normals = gltfin::Values<float>(std::move(nor));
    done.emplace(key, std::pair{p.positions, p.normals});
  }
  n.mesh = static_cast<int>(g.meshes.size());
  g.meshes.push_back(std::move(mesh));
  return true;
}


}  // namespace

// The records of the nodes turned or scaled, in the file's order so that each
// row is composed with its parent's row as the new records make it: each written
// where a row can hold its node's edit, else left to give the row it gave, its
// blocks then rebuilt with the edit. The floats that change are added to
// `changes` (which already holds the moved records' translations), a summary
// line for each node to `line_of`.
void turn_records(gltfin::Model& g, const std::vector<Matrix>& world_of, const std::vector<char>& turned,
                  const SceneReading& reading, std::vector<Change>& changes, std::vector<std::string>& line_of) {
  std::map<std::uint32_t, std::size_t> node_of;  // the first node of each record
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    if (g.nodes[i].extras.pos) node_of.emplace(*g.nodes[i].extras.pos, i);
  }
  std::map<std::uint32_t, float> moved;  // the floats of the moved records
  for (const Change& c : changes) std::memcpy(&moved[c.pos], c.to, 4);
  // Rows never written hold zeros; row 0 is the root.
  std::map<int, std::array<float, 10>> rows;
  rows[0] = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  const std::array<float, 10> zeros{};
  const std::string kRebuilt = ": turned or scaled: not written to its node record; its blocks are rebuilt with it";
  // The lower levels and collision meshes of a node's object, in scene 1, are
  // placed by its record.
  auto carry_levels = [&](std::size_t i) {
    for (gltfin::Node& other : g.nodes) {
      if (other.extras.object_pos != g.nodes[i].extras.pos || other.has_matrix ||
          other.rotation != std::array<double, 4>{0, 0, 0, 1} || other.scale != std::array<double, 3>{1, 1, 1} ||
          other.translation != std::array<double, 3>{0, 0, 0}) {
        continue;
      }
      other.has_matrix = true;
      other.matrix = world_of[i];
    }
  };
  std::vector<char> seen(g.nodes.size(), 0);
  for (const RecordTransform& r : reading.records) {
    float rec[10] = {};
    for (unsigned k = 0; k < r.held; ++k) {
      const auto it = moved.find(r.floats[k].pos);
      rec[k] = it != moved.end() ? it->second : r.floats[k].value();
    }
    const float* parent = nullptr;
    if (r.kind != NodeKind::kUnknownTransform && r.parent_row != r.row) {
      const auto it = rows.find(r.parent_row);
      parent = it != rows.end() ? it->second.data() : zeros.data();
    }
    const auto at = node_of.find(r.pos);
    if (at != node_of.end() && turned[at->second]) {
      const std::size_t i = at->second;
      seen[i] = 1;
      WantedRow want;
      float mine[10];
      if (edited_row(r.composed, world_of[i], want) && record_for(r, parent, want, mine)) {
        std::copy(mine, mine + 10, rec);
        line_of[i] = turned_line(g.nodes[i].name, want, r, rec);
      } else {
        // The row it gave, whatever its parent's now is; where no floats give
        // it, the record as it was.
        WantedRow same;
        const Transform& c = r.composed;
        const ld was[10] = {c.tx, c.ty, c.tz, c.sx, c.sy, c.sz, c.rx, c.ry, c.rz, c.rw};
        std::copy(was, was + 3, same.t);
        std::copy(was + 3, was + 6, same.s);
        std::copy(was + 6, was + 10, same.q);
        if (record_for(r, parent, same, mine)) std::copy(mine, mine + 10, rec);
        const std::string kept = parts_changed(r, rec);
        line_of[i] = g.nodes[i].name + kRebuilt;
        if (!kept.empty()) {
          line_of[i] = g.nodes[i].name + ": turned or scaled: not written to its node record, whose " + kept +
                       " are written to keep its place under its parent's new one; its blocks are rebuilt with it";
        }
      }
      for (unsigned k = 0; k < r.held; ++k) {
        const FloatField& f = r.floats[k];
        if (std::memcmp(f.bytes, &rec[k], 4) == 0) continue;
        Change c;
        c.pos = f.pos;
        std::memcpy(c.from, f.bytes, 4);
        std::memcpy(c.to, &rec[k], 4);
        changes.push_back(c);
      }
      carry_levels(i);
    }
    Transform t;
    t.load(rec);
    if (parent) compose(t, parent);
    t.store(rows[r.row].data());
  }
  // A node of no record the scene holds, or a second node of one: its blocks are
  // compared with its transform applied.
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    if (!turned[i] || seen[i]) continue;
    line_of[i] = g.nodes[i].name + kRebuilt;
    carry_levels(i);
  }
}

// Every mesh of a node that its transform turns or scales, baked (see bake());
// the nodes under a baked one keep their transforms as matrices of their own.
void bake_turned(gltfin::Model& g, const SceneReading& now) {
  std::map<std::uint32_t, std::size_t> block_at;
  for (std::size_t k = 0; k < now.blocks.size(); ++k) block_at[static_cast<std::uint32_t>(now.blocks[k].pos)] = k;
  std::map<std::uint32_t, PlacedBlock> placed;
  const std::size_t count = g.nodes.size();
  std::vector<Matrix> w(count);
  std::vector<char> baked(count, 0), under(count, 0);
  for (std::size_t i = 0; i < count; ++i) w[i] = world(g, static_cast<int>(i));
  for (std::size_t i = 0; i < count; ++i) {
    if (g.nodes[i].mesh >= 0 && !moves_only(w[i])) baked[i] = bake(g, i, w[i], now, block_at, placed);
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (int at = g.nodes[i].parent; at >= 0 && !under[i]; at = g.nodes[static_cast<std::size_t>(at)].parent) {
      under[i] = baked[static_cast<std::size_t>(at)];
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!baked[i] && !under[i]) continue;
    gltfin::Node& n = g.nodes[i];
    n.has_matrix = true;
    n.matrix = baked[i] ? kIdentity : w[i];
    n.parent = -1;
  }
}

}  // namespace drx::patch

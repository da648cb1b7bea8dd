// The way back from a GLB of dravexls-gltf, edited in Blender or any glTF tool:
// its meshes are found through the extras dravexls-gltf wrote (the mesh block's
// position in the file, each material's number, the scene's identity), compared
// with what dravexls-gltf makes of the scene, and a block whose triangles differ is
// written again whole. A mesh block has no length field and nothing in the file
// points into it, so it may change length; every other byte stays.
#include "gltf_patch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "../gltf/gltf_backend.h"
#include "../gltfin/glb_in.h"
#include "../image/bmp_write.h"
#include "gltf_scene.h"
#include "node_records.h"
#include "patch.h"

namespace drx::patch {

namespace {

// One corner's values as the GLB holds them.
struct Corner {
  float p[3], n[3], t[2];
  double record = -1;  // the record index attribute; -1 without it
  std::size_t vertex = 0, vertices = 0;  // its number among its primitive's vertices, and their count
  // Its vertex array: primitives over one vertex set share it.
  const void* source = nullptr;
};
using Triangle = std::array<Corner, 3>;

// Where triangles come from: a primitive of dravexls-gltf's model of the scene,
// or one of the GLB placed by its node's transform. Their corners are read when
// they are compared, not copied.
struct Source {
  const gltf::VertexSet* set = nullptr;
  const gltf::Primitive* mine = nullptr;
  const gltfin::Primitive* theirs = nullptr;
  bool identity = true;
  Matrix w = kIdentity;
  double nm[3][3] = {};

  std::size_t count() const { return mine ? mine->index_count() / 3 : theirs->triangle_count(); }
  Corner corner(std::size_t tri, int c) const;
  Triangle triangle(std::size_t tri) const { return {corner(tri, 0), corner(tri, 1), corner(tri, 2)}; }
};

// The triangles of one material key, in order, over their sources.
class TriList {
 public:
  std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  Triangle operator[](std::size_t i) const {
    const std::size_t s = source_of(i);
    return sources_[s]->triangle(i - start(s));
  }
  Corner corner(std::size_t i, int c) const {
    const std::size_t s = source_of(i);
    return sources_[s]->corner(i - start(s), c);
  }
  void add(std::shared_ptr<const Source> s) {
    ends_.push_back(size() + s->count());
    sources_.push_back(std::move(s));
  }

 private:
  // The source of triangle i: the first whose triangles end beyond it.
  std::size_t source_of(std::size_t i) const {
    if (ends_.size() == 1) return 0;
    return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
  }
  std::size_t start(std::size_t s) const { return s == 0 ? 0 : ends_[s - 1]; }
  std::vector<std::shared_ptr<const Source>> sources_;
  std::vector<std::size_t> ends_;  // the sources' ends in the list, in their order
};

// Triangles by material key: a material of the scene by its row (-1: none), a
// new one by 1000 + its GLB index. In order of first appearance.
using Groups = std::vector<std::pair<int, TriList>>;

TriList& group(Groups& g, int key) {
  for (auto& [k, list] : g) {
    if (k == key) return list;
  }
  return g.emplace_back(key, TriList{}).second;
}

constexpr int kNewMaterial = 1000;

bool same_uv(float a, float b) {
  // A few float steps of the larger of 1 and the values: tools flip v to 1 - v
  // and back, which rounds in steps of 1.
  const double scale = std::max({1.0, std::fabs(double{a}), std::fabs(double{b})});
  return std::fabs(double{a} - b) <= scale * 0x1p-22;
}

bool same_corner(const Corner& a, const Corner& b, double position_slack) {
  for (int k = 0; k < 3; ++k) {
    if (position_slack == 0 ? a.p[k] != b.p[k] : !(std::fabs(double{a.p[k]} - b.p[k]) <= position_slack)) return false;
    if (!(std::fabs(double{a.n[k]} - b.n[k]) <= kNormalTolerance)) return false;
  }
  return same_uv(a.t[0], b.t[0]) && same_uv(a.t[1], b.t[1]);
}

// The same triangle, its corners in the same turn from any corner on.
template <typename A, typename B>
bool same_triangle(const A& a, const B& b) {
  for (int r = 0; r < 3; ++r) {
    if (same_corner(a[0], b[r], 0) && same_corner(a[1], b[(r + 1) % 3], 0) && same_corner(a[2], b[(r + 2) % 3], 0)) {
      return true;
    }
  }
  return false;
}

// The same positions and texture coordinates, normals aside: a triangle of no
// area has no normal of its own, and importers make one up.
bool same_flat_triangle(const Triangle& a, const Triangle& b) {
  auto same = [](const Corner& x, const Corner& y) {
    return std::memcmp(x.p, y.p, sizeof x.p) == 0 && same_uv(x.t[0], y.t[0]) && same_uv(x.t[1], y.t[1]);
  };
  for (int r = 0; r < 3; ++r) {
    if (same(a[0], b[r]) && same(a[1], b[(r + 1) % 3]) && same(a[2], b[(r + 2) % 3])) return true;
  }
  return false;
}

bool same_position(const Corner& a, const Corner& b) { return std::memcmp(a.p, b.p, sizeof a.p) == 0; }

// The triangles that importers drop when they check a mesh (Blender's
// validation): two corners at one position, or the corners of an earlier
// triangle again. Asked of triangles in their order, it keeps the corners of
// those before the one asked about only as far as that one: a list that differs
// early is not hashed whole.
class Droppable {
 public:
  explicit Droppable(const TriList& list) : list_(list) {}
  bool operator()(std::size_t i) {
    for (; next_ < i; ++next_) {
      Key k;
      if (key(list_[next_], k)) seen_.insert(k);
    }
    Key k;
    return !key(list_[i], k) || seen_.count(k) != 0;
  }

 private:
  struct Key {
    std::uint32_t b[9];
    bool operator==(const Key& o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
  };
  struct Hash {
    std::size_t operator()(const Key& k) const { return XXH3_64bits(k.b, sizeof k.b); }
  };
  // The sorted corner positions of a triangle; false for one with two corners at
  // one position.
  static bool key(const Triangle& t, Key& k) {
    if (same_position(t[0], t[1]) || same_position(t[1], t[2]) || same_position(t[0], t[2])) return false;
    std::array<std::array<std::uint32_t, 3>, 3> p;
    for (int c = 0; c < 3; ++c) std::memcpy(p[c].data(), t[c].p, 12);
    std::sort(p.begin(), p.end());
    std::memcpy(k.b, p.data(), sizeof k.b);
    return true;
  }
  const TriList& list_;
  std::size_t next_ = 0;
  std::unordered_set<Key, Hash> seen_;
};

// Whether Blender can give a triangle a normal. It works in floats: the
// triangle's normal is the cross product of two edges and an edge's direction
// the edge over its length, each made unit through its squared length, which is
// zero where that falls to 1e-35 or below or overflows. A corner of such a
// triangle has no normal space, and Blender returns whatever it makes of the
// normals of every corner that shares that vertex, at any angle. The bounds
// here are a hundred times inside Blender's.
bool blender_has_normal(const Triangle& t) {
  float e[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) e[k][c] = t[k].p[c] - t[(k + 1) % 3].p[c];
  }
  auto fits = [](const float v[3]) {
    const float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return d >= 1e-33f && d <= 3e36f;
  };
  const float n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                      e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  return fits(e[0]) && fits(e[1]) && fits(e[2]) && fits(n);
}

using Position = std::array<std::uint32_t, 3>;
struct PositionHash {
  std::size_t operator()(const Position& p) const { return XXH3_64bits(p.data(), sizeof p); }
};
Position position_of(const Corner& c) {
  Position p;
  std::memcpy(p.data(), c.p, sizeof c.p);
  return p;
}

// Nor does Blender keep the normal of a vertex whose squared distance from the
// origin overflows a float (beyond about 1.8e19; taken here from 1.7e18 on),
// whatever its triangles.
bool blender_keeps_normal(const Corner& c) {
  return c.p[0] * c.p[0] + c.p[1] * c.p[1] + c.p[2] * c.p[2] <= 3e36f;
}

// Nor at the sharp corner of a needle: Blender weighs each triangle's normal by
// its angle at the vertex, which it finds through floats, and returns a zero
// normal (written as straight up) where all of them come out as 0. Corners of
// less than a thousandth of a radian (0.057 degrees) are taken as such.
bool blender_weighs_corner(const Triangle& t, int k) {
  double a[3], b[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = double{t[(k + 1) % 3].p[c]} - t[k].p[c];
    b[c] = double{t[(k + 2) % 3].p[c]} - t[k].p[c];
  }
  const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  return std::atan2(std::sqrt(x * x + y * y + z * z), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) >= 1e-3;
}

// The positions of the corners of a's triangles whose normals Blender loses.
std::unordered_set<Position, PositionHash> normal_less(const Groups& a) {
  std::unordered_set<Position, PositionHash> out;
  for (const auto& [key, list] : a) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Triangle t = list[i];
      const bool all = !blender_has_normal(t);
      for (int k = 0; k < 3; ++k) {
        if (all || !blender_keeps_normal(t[k]) || !blender_weighs_corner(t, k)) out.insert(position_of(t[k]));
      }
    }
  }
  return out;
}

// Blender's glTF exporter writes a zero normal, one Blender could not make (the
// triangles of a vertex's fan cancel out), as straight up: +y here, its z -0.
bool straight_up(const Corner& c) { return c.n[0] == 0 && c.n[1] == 1 && c.n[2] == 0 && std::signbit(c.n[2]); }

// The corners whose normals came back otherwise and were taken as the scene's.
struct LostNormals {
  std::size_t lost = 0;  // at positions Blender gives no normal
  std::size_t up = 0;    // straight up
};

// The same triangle but for the normals of corners at positions in loose, and
// those that came back straight up (counted in lost).
bool same_triangle_loose(const Triangle& a, const Triangle& b,
                         const std::unordered_set<Position, PositionHash>& loose, LostNormals& lost) {
  auto same = [&](const Corner& x, const Corner& y, LostNormals& l) {
    if (same_corner(x, y, 0)) return true;
    if (std::memcmp(x.p, y.p, sizeof x.p) != 0 || !same_uv(x.t[0], y.t[0]) || !same_uv(x.t[1], y.t[1])) return false;
    if (loose.count(position_of(x)) != 0) {
      ++l.lost;
      return true;
    }
    l.up += straight_up(y);
    return straight_up(y);
  };
  for (int r = 0; r < 3; ++r) {
    LostNormals l;
    if (same(a[0], b[r], l) && same(a[1], b[(r + 1) % 3], l) && same(a[2], b[(r + 2) % 3], l)) {
      lost.lost += l.lost;
      lost.up += l.up;
      return true;
    }
  }
  return false;
}

// The scene's triangles by material (a) and the GLB's (b) alike: each of a's in
// b in the same order, but for those that importers drop, and the normals of
// corners Blender gives none (counted in lost). Lists of one length are first
// compared triangle for triangle in chunks on the pool.
bool same_groups(const Groups& a, const Groups& b, Pool& pool, LostNormals& lost) {
  if (a.size() == b.size()) {
    struct Chunk {
      const TriList *x, *y;
      std::size_t begin, end;
    };
    std::vector<Chunk> chunks;
    bool lengths = true;
    for (const auto& [key, list] : a) {
      const int k = key;
      const auto it = std::find_if(b.begin(), b.end(), [&](const auto& g) { return g.first == k; });
      lengths = lengths && it != b.end() && it->second.size() == list.size();
      if (!lengths) break;
      for (std::size_t at = 0; at < list.size(); at += kChunkItems) {
        chunks.push_back({&list, &it->second, at, std::min(list.size(), at + kChunkItems)});
      }
    }
    if (lengths) {
      std::vector<char> equal(chunks.size(), 1);
      pool.for_each(static_cast<unsigned>(chunks.size()), [&](unsigned c) {
        const Chunk& k = chunks[c];
        for (std::size_t i = k.begin; i < k.end && equal[c]; ++i) equal[c] = same_triangle((*k.x)[i], (*k.y)[i]);
      });
      if (std::all_of(equal.begin(), equal.end(), [](char e) { return e != 0; })) return true;
    }
  }
  std::size_t matched = 0;
  // Made at the first triangle that differs in its normals alone.
  std::optional<std::unordered_set<Position, PositionHash>> loose;
  for (const auto& [key, list] : a) {
    const int k = key;
    const auto it = std::find_if(b.begin(), b.end(), [&](const auto& g) { return g.first == k; });
    static const TriList kNone;
    const TriList& other = it == b.end() ? kNone : it->second;
    if (it != b.end()) ++matched;
    std::size_t j = 0;
    Droppable droppable(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (j < other.size() && same_triangle(list[i], other[j])) {
        ++j;
        continue;
      }
      if (j < other.size() && same_flat_triangle(list[i], other[j])) {
        if (!loose) loose = normal_less(a);
        if (same_triangle_loose(list[i], other[j], *loose, lost)) {
          ++j;
          continue;
        }
      }
      if (!droppable(i)) return false;
      // Kept by the tool, its normals its own; or left out.
      if (j < other.size() && same_flat_triangle(list[i], other[j])) ++j;
    }
    if (j != other.size()) return false;
  }
  return matched == b.size();
}

Corner model_corner(const gltf::VertexSet& v, std::size_t i) {
  Corner c;
  std::memcpy(c.p, &v.positions[3 * i], sizeof c.p);
  std::memcpy(c.n, &v.normals[3 * i], sizeof c.n);
  std::memcpy(c.t, &v.texcoords[2 * i], sizeof c.t);
  return c;
}

void add_model_primitive(const gltf::Model& m, const gltf::Primitive& p, Groups& g) {
  auto s = std::make_shared<Source>();
  s->set = &m.vertex_sets[static_cast<std::size_t>(p.vertex_set)];
  s->mine = &p;
  group(g, p.material).add(std::move(s));
}

Corner Source::corner(std::size_t tri, int c) const {
  if (mine) {
    const std::size_t i = mine->index(3 * tri + static_cast<std::size_t>(c));
    Corner k = model_corner(*set, i);
    k.vertex = i;
    k.vertices = set->count();
    k.source = set->positions.data();
    return k;
  }
  const std::size_t i = (*theirs->indices)[3 * tri + static_cast<std::size_t>(c)];
  Corner k;
  std::memcpy(k.p, &(*theirs->positions)[3 * i], sizeof k.p);
  std::memcpy(k.n, &(*theirs->normals)[3 * i], sizeof k.n);
  std::memcpy(k.t, &(*theirs->texcoords)[2 * i], sizeof k.t);
  k.record = theirs->record_index ? (*theirs->record_index)[i] : -1;
  k.vertex = i;
  k.vertices = theirs->vertex_count();
  k.source = theirs->positions.begin();
  if (!identity) {
    const double x = k.p[0], y = k.p[1], z = k.p[2];
    for (int r = 0; r < 3; ++r) k.p[r] = static_cast<float>(w[r] * x + w[4 + r] * y + w[8 + r] * z + w[12 + r]);
    const double a = k.n[0], b = k.n[1], c3 = k.n[2];
    for (int r = 0; r < 3; ++r) k.n[r] = static_cast<float>(nm[r][0] * a + nm[r][1] * b + nm[r][2] * c3);
    unit(k.n);
  }
  return k;
}

// The GLB mesh holds the model mesh's arrays as they are: its primitives one for
// one, of the same materials, over the same values (the GLB of dravexls-gltf,
// or one a tool wrote again without changing them).
bool same_arrays(const gltf::Model& m, const gltf::Mesh& mine, const gltfin::Mesh& theirs, const std::vector<int>& keys) {
  if (mine.primitives.size() != theirs.primitives.size()) return false;
  for (std::size_t k = 0; k < mine.primitives.size(); ++k) {
    const gltf::Primitive& a = mine.primitives[k];
    const gltfin::Primitive& b = theirs.primitives[k];
    const gltf::VertexSet& v = m.vertex_sets[static_cast<std::size_t>(a.vertex_set)];
    const int key = b.material < 0 ? -1 : keys[static_cast<std::size_t>(b.material)];
    if (key != a.material || !b.normals || !b.texcoords || b.positions.size() != v.positions.size() ||
        b.normals.size() != v.normals.size() || b.texcoords.size() != v.texcoords.size() ||
        b.indices.size() != a.index_count()) {
      return false;
    }
    const auto same = [](const float* x, const float* y, std::size_t n) { return n == 0 || std::memcmp(x, y, n * sizeof(float)) == 0; };
    if (!same(b.positions.begin(), v.positions.data(), v.positions.size()) ||
        !same(b.normals.begin(), v.normals.data(), v.normals.size()) ||
        !same(b.texcoords.begin(), v.texcoords.data(), v.texcoords.size())) {
      return false;
    }
    for (std::size_t i = 0; i < a.index_count(); ++i) {
      if (b.indices[i] != a.index(i)) return false;
    }
  }
  return true;
}

// The GLB mesh's triangles by material key, placed by the node's world transform.
std::string glb_groups(const gltfin::Mesh& mesh, const Matrix& w, const std::vector<int>& keys, Groups& out) {
  const bool identity = w == kIdentity;
  double nm[3][3];
  if (!identity && !normal_matrix(w, nm)) return "its node's transform flattens it";
  for (std::size_t k = 0; k < mesh.primitives.size(); ++k) {
    const gltfin::Primitive& p = mesh.primitives[k];
    if (!p.normals || !p.texcoords) return "primitive " + std::to_string(k) + " has no NORMAL or no TEXCOORD_0";
    auto s = std::make_shared<Source>();
    s->theirs = &p;
    s->identity = identity;
    s->w = w;
    std::memcpy(s->nm, nm, sizeof nm);
    if (!identity) {
      const gltfin::Values<float>& pos = p.positions;
      for (std::size_t i = 0; i < p.vertex_count(); ++i) {
        for (int r = 0; r < 3; ++r) {
          const float v = static_cast<float>(w[r] * pos[3 * i] + w[4 + r] * pos[3 * i + 1] + w[8 + r] * pos[3 * i + 2] + w[12 + r]);
          if (!std::isfinite(v)) return "its node's transform moves a vertex beyond the largest float";
        }
      }
    }
    group(out, p.material < 0 ? -1 : keys[static_cast<std::size_t>(p.material)]).add(std::move(s));
  }
  return "";
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// What a rebuilt block is to decode to, for the check of the new file.
struct Built {
  // Where a stored triangle block's triangles come from: a run of one of the
  // GLB's lists from `from` on, or one collision triangle.
  struct Run {
    const TriList* list = nullptr;  // null: `one`
    const Triangle* one = nullptr;
    std::size_t from = 0;
  };
  std::size_t block = 0;  // in the scene's blocks
  std::vector<std::uint8_t> bytes;
  std::string line;
  // The triangles in stored order, a run a triangle block, each corner as the
  // GLB gave it, and how far a placed position may lie from it (the nearest
  // stored position's distance).
  std::vector<Run> runs;
  unsigned triangles = 0;
  double slack = 0;
  unsigned new_count = 0;
  std::vector<unsigned> block_counts;

  Triangle triangle(std::size_t block_index, std::size_t i) const {
    const Run& r = runs[block_index];
    return r.list ? (*r.list)[r.from + i] : *r.one;
  }
};

struct Key3 {
  std::uint32_t b[3];
  bool operator==(const Key3& o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
};
Key3 key_of(const float p[3]) {
  Key3 k;
  std::memcpy(k.b, p, sizeof k.b);
  return k;
}

// Rebuilds one block from its visible triangles by material key and its collision
// triangles, in three steps so that the blocks of a scene share the pool: the
// records and the vertices the triangles use gathered, those vertices resolved in
// chunks (the search for a stored position is most of a rebuild), and the block
// written.
class Rebuild {
 public:
  Rebuild(const std::uint8_t* scene, const SceneBlock& b, const gltf::VertexSet& placed, const std::string& name,
          const Groups& visible, const std::vector<std::pair<int, Triangle>>& collision, unsigned materials_read,
          const std::map<int, std::uint8_t>& new_number)
      : scene_(scene), b_(b), placed_(placed), name_(name), visible_(visible), collision_(collision),
        materials_read_(materials_read), new_number_(new_number) {}

  void gather();
  std::size_t vertices() const { return unique_.size(); }
  void resolve(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) resolved_[i] = resolve(unique_[i]);
  }
  // The block's bytes; "" or the refusal.
  std::string write(Built& out);

 private:
  // What a corner becomes: a record that has its values, else a new record,
  // with the record it came from and how far its position had to move. Left as
  // allocated until the corner is resolved into it.
  struct Resolved {
    std::int64_t record;
    std::array<std::uint8_t, 32> rec;
    std::int64_t origin;
    double distance;
  };
  static std::size_t hash(const Key3& k) {
    std::uint64_t h = k.b[0] * 0x9e3779b97f4a7c15ull;
    h = (h ^ k.b[1]) * 0xc2b2ae3d27d4eb4full;
    h = (h ^ k.b[2]) * 0x165667b19e3779f9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  Key3 record_key(unsigned i) const { return key_of(&placed_.positions[3 * std::size_t{i}]); }
  // The slot of the records of the placed position's bits `k` (0 where there
  // are none).
  std::size_t slot_at(const Key3& k) const {
    const std::size_t mask = first_at_.size() - 1;
    std::size_t i = hash(k) & mask;
    while (first_at_[i] != 0 && !(record_key(first_at_[i] - 1) == k)) i = (i + 1) & mask;
    return i;
  }
  Corner record_values(unsigned i) const { return model_corner(placed_, i); }
  // The record a corner came from by its record index attribute, or by the GLB's
  // own vertex number where its vertices are the block's records; trusted only
  // where it is a record of this block. -1: neither.
  std::int64_t traced(const Corner& c) const {
    if (c.record >= 0 && c.record < b_.count && std::floor(c.record) == c.record) return static_cast<std::int64_t>(c.record);
    if (c.record < 0 && c.vertices == b_.count && c.vertex < b_.count) return static_cast<std::int64_t>(c.vertex);
    return -1;
  }
  static std::uint64_t cell(const float t[2]) {
    const auto q = [](float v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) * 65536.0)); };
    return static_cast<std::uint64_t>(q(t[0])) * 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(q(t[1]));
  }
  void index_texcoords();
  std::int64_t moved_from(const Corner& c) const;
  Resolved resolve(const Corner& c) const;
  std::int64_t& slot_of(const Corner& c) {
    for (auto& [source, slots] : unique_in_) {
      if (source == c.source) return slots[c.vertex];
    }
    return unique_in_.emplace_back(c.source, std::vector<std::int64_t>(c.vertices, -1)).second[c.vertex];
  }

  const std::uint8_t* scene_;
  const SceneBlock& b_;
  const gltf::VertexSet& placed_;
  const std::string& name_;
  const Groups& visible_;
  const std::vector<std::pair<int, Triangle>>& collision_;
  unsigned materials_read_;
  const std::map<int, std::uint8_t>& new_number_;

  // The records by their placed position's bits: a table, open addressed, of
  // the first record (plus one) of each, and each record's next of the same bits
  // (plus one; 0 at the last), in their order.
  std::vector<std::uint32_t> first_at_, next_at_;
  // For a moved corner that nothing traces back: the records by the cell of a
  // 2^-16 grid their texture coordinates lie in; made only where such a corner is.
  bool by_uv_made_ = false;
  std::unordered_map<std::uint64_t, std::vector<unsigned>> by_uv_;
  // Every vertex the triangles use, once, by its vertex array and number: an
  // array of each vertex array's numbers, few as the arrays are.
  std::vector<std::pair<const void*, std::vector<std::int64_t>>> unique_in_;
  std::vector<Corner> unique_;
  std::vector<Resolved, UninitialisedAllocator<Resolved>> resolved_;
};

void Rebuild::index_texcoords() {
  if (by_uv_made_) return;
  by_uv_made_ = true;
  for (unsigned i = 0; i < b_.count; ++i) {
    const float t[2] = {placed_.texcoords[2 * i], placed_.texcoords[2 * i + 1]};
    if (std::isfinite(t[0]) && std::isfinite(t[1]) && std::fabs(t[0]) < 1e9f && std::fabs(t[1]) < 1e9f) by_uv_[cell(t)].push_back(i);
  }
}

void Rebuild::gather() {
  std::size_t size = 2;
  while (size < 2 * std::size_t{b_.count}) size *= 2;
  first_at_.assign(size, 0);
  next_at_.assign(b_.count, 0);
  for (unsigned i = b_.count; i-- > 0;) {
    const std::size_t at = slot_at(record_key(i));
    next_at_[i] = first_at_[at];
    first_at_[at] = i + 1;
  }
  bool untraced = false;
  auto gather = [&](const Triangle& t) {
    for (const Corner& c : t) {
      std::int64_t& u = slot_of(c);
      if (u < 0) {
        u = static_cast<std::int64_t>(unique_.size());
        unique_.push_back(c);
        untraced = untraced || traced(c) < 0;
      }
    }
  };
  for (const auto& [key, list] : visible_) {
    for (std::size_t q = 0; q < list.size(); ++q) gather(list[q]);
  }
  for (const auto& [key, t] : collision_) gather(t);
  if (untraced) index_texcoords();
  resolved_.resize(unique_.size());
}

// The record of the corner's normal and texture coordinates whose placed
// position is nearest it, found by the texture coordinates' cell; -1: none.
std::int64_t Rebuild::moved_from(const Corner& c) const {
  if (!(std::fabs(c.t[0]) < 1e9f && std::fabs(c.t[1]) < 1e9f)) return -1;
  const auto it = by_uv_.find(cell(c.t));
  if (it == by_uv_.end()) return -1;
  std::int64_t best = -1;
  double nearest = INFINITY;
  for (const unsigned r : it->second) {
    const Corner was = record_values(r);
    if (!same_uv(was.t[0], c.t[0]) || !same_uv(was.t[1], c.t[1])) continue;
    bool normal = true;
    for (int k = 0; k < 3; ++k) normal = normal && std::fabs(double{was.n[k]} - c.n[k]) <= kNormalTolerance;
    if (!normal) continue;
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (double{was.p[k]} - c.p[k]) * (double{was.p[k]} - c.p[k]);
    if (d < nearest) {
      nearest = d;
      best = r;
    }
  }
  return best;
}

Rebuild::Resolved Rebuild::resolve(const Corner& c) const {
  Resolved out{-1, {}, -1, 0};
  std::int64_t origin = traced(c);
  if (origin >= 0 && same_corner(record_values(static_cast<unsigned>(origin)), c, 0)) {
    out.record = origin;
    return out;
  }
  if (origin < 0) origin = moved_from(c);
  const Key3 k = key_of(c.p);
  for (std::uint32_t r = first_at_[slot_at(k)]; r != 0; r = next_at_[r - 1]) {
    if (same_corner(record_values(r - 1), c, 0)) {
      out.record = r - 1;
      return out;
    }
  }
  std::array<std::uint8_t, 32>& rec = out.rec;
  float stored[3] = {0, 0, 0};
  const std::uint8_t* from = origin >= 0 ? scene_ + b_.records_pos + 32 * static_cast<std::size_t>(origin) : nullptr;
  if (from) std::memcpy(stored, from, sizeof stored);
  const Fit fit = fit_vertex(b_.placement, stored, c.p);
  if (!fit.exact) out.distance = static_cast<double>(fit.distance);
  long double n[3];
  float nf[3] = {0, 0, 0};
  if (b_.placement.unplace_normal(c.n, n)) {
    const long double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0 && std::isfinite(len)) {
      for (int i = 0; i < 3; ++i) nf[i] = static_cast<float>(n[i] / len);
    }
  }
  std::memcpy(rec.data(), fit.in, 12);
  std::memcpy(rec.data() + 12, nf, 12);
  std::memcpy(rec.data() + 24, c.t, 8);
  // What the corner still has of its record stays as the record stored it.
  if (from) {
    const Corner was = record_values(static_cast<unsigned>(origin));
    if (std::fabs(double{was.n[0]} - c.n[0]) <= kNormalTolerance && std::fabs(double{was.n[1]} - c.n[1]) <= kNormalTolerance &&
        std::fabs(double{was.n[2]} - c.n[2]) <= kNormalTolerance) {
      std::memcpy(rec.data() + 12, from + 12, 12);
    }
    if (same_uv(was.t[0], c.t[0]) && same_uv(was.t[1], c.t[1])) std::memcpy(rec.data() + 24, from + 24, 8);
  }
  out.origin = origin;
  return out;
}

std::string Rebuild::write(Built& out) {
  const SceneBlock& b = b_;
  const std::string& name = name_;
  const Groups& visible = visible_;
  const std::vector<std::pair<int, Triangle>>& collision = collision_;
  // Each corner's vertex: a record whose placed values it has, else a new record.
  std::vector<std::array<std::uint8_t, 32>> fresh;
  // The new records by their bytes: a table of their numbers plus one, open
  // addressed, at most half full.
  std::vector<std::uint32_t> fresh_of(64, 0);
  std::vector<char> used(b.count, 0);
  double slack = 0;
  std::vector<std::int64_t> origin_of_fresh;
  auto same_values = [](const Corner& a, const Corner& c) {
    return std::memcmp(a.p, c.p, sizeof a.p) == 0 && std::memcmp(a.n, c.n, sizeof a.n) == 0 &&
           std::memcmp(a.t, c.t, sizeof a.t) == 0 && (a.record == c.record || (a.record != a.record && c.record != c.record));
  };
  // The new record each gathered vertex became, once it is known: -1 not yet.
  std::vector<std::int64_t> fresh_at(unique_.size(), -1);
  auto fresh_index = [&](const Resolved& r) -> std::int64_t {
    slack = std::max(slack, r.distance);
    std::size_t mask = fresh_of.size() - 1;
    std::size_t i = XXH3_64bits(r.rec.data(), r.rec.size()) & mask;
    for (; fresh_of[i] != 0; i = (i + 1) & mask) {
      if (fresh[fresh_of[i] - 1] == r.rec) return fresh_of[i] - 1;
    }
    fresh.push_back(r.rec);
    origin_of_fresh.push_back(r.origin);
    fresh_of[i] = static_cast<std::uint32_t>(fresh.size());
    if (2 * fresh.size() > fresh_of.size()) {
      fresh_of.assign(2 * fresh_of.size(), 0);
      mask = fresh_of.size() - 1;
      for (std::size_t f = 0; f < fresh.size(); ++f) {
        std::size_t j = XXH3_64bits(fresh[f].data(), fresh[f].size()) & mask;
        while (fresh_of[j] != 0) j = (j + 1) & mask;
        fresh_of[j] = static_cast<std::uint32_t>(f + 1);
      }
    }
    return static_cast<std::int64_t>(fresh.size()) - 1;
  };
  // Primitives that share positions but not normals or texture coordinates give
  // one vertex number two vertices: the second is resolved on its own.
  auto vertex_of = [&](const Corner& c) -> std::int64_t {  // >= 0 a record, < 0 -(fresh + 1)
    const std::size_t u = static_cast<std::size_t>(slot_of(c));
    if (!same_values(unique_[u], c)) {
      if (!by_uv_made_ && traced(c) < 0) index_texcoords();
      const Resolved own = resolve(c);
      return own.record >= 0 ? own.record : -fresh_index(own) - 1;
    }
    const Resolved& r = resolved_[u];
    if (r.record >= 0) return r.record;
    if (fresh_at[u] < 0) fresh_at[u] = fresh_index(r);
    return -fresh_at[u] - 1;
  };

  // The triangle blocks in the order the block had its materials.
  struct Out {
    int key;
    std::uint8_t field[2];
    bool single;
    std::vector<std::array<std::int32_t, 3>> faces;  // as vertex_of gives them
    const TriList* list;
    const Triangle* one;
  };
  std::vector<Out> blocks;
  // A material key's field: its number, and the second byte of the block's own
  // triangle block of that number (one of the same kind first), else 0. The key
  // of no material takes the number the block gave such triangles.
  auto key_of_field = [&](std::uint8_t m) { return m >= 1 && m <= materials_read_ ? m - 1 : -1; };
  auto field_of = [&](int key, bool single) {
    std::array<std::uint8_t, 2> f{0, 0};
    bool found = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
      for (const SceneTriangles& t : b.triangles) {
        if ((pass == 0 && (t.count == 1) != single) || t.count == 0 || key_of_field(t.field[0]) != key) continue;
        f = {t.field[0], t.field[1]};
        found = true;
        break;
      }
    }
    if (!found && key >= 0 && key < kNewMaterial) f[0] = static_cast<std::uint8_t>(key + 1);
    if (key >= kNewMaterial) f = {new_number_.at(key), 0};
    return f;
  };
  auto faces_of = [&](const Triangle& t) {
    // The GLB's corners (a, c, b) are the stored (a, b, c).
    return std::array<std::int32_t, 3>{static_cast<std::int32_t>(vertex_of(t[0])), static_cast<std::int32_t>(vertex_of(t[2])),
                                       static_cast<std::int32_t>(vertex_of(t[1]))};
  };
  std::vector<char> emitted(visible.size(), 0);
  // A list's triangles, or one collision triangle.
  auto add = [&](int key, bool single, const TriList* list, const Triangle* one) {
    const std::size_t count = list ? list->size() : 1;
    if (count == 0) return;  // a material whose faces are all gone
    Out o{key, {}, single, {}, list, one};
    const auto f = field_of(key, single);
    o.field[0] = f[0];
    o.field[1] = f[1];
    o.faces.reserve(count);
    for (std::size_t q = 0; q < count; ++q) o.faces.push_back(faces_of(list ? (*list)[q] : *one));
    blocks.push_back(std::move(o));
  };
  std::size_t next_collision = 0;
  for (const SceneTriangles& t : b.triangles) {
    if (t.count == 0) {
      // A triangle block without triangles stays as it was.
      blocks.push_back(Out{-2, {t.field[0], t.field[1]}, false, {}, nullptr, nullptr});
    } else if (t.count == 1) {
      if (next_collision < collision.size()) {
        const auto& [key, tri] = collision[next_collision++];
        add(key, true, nullptr, &tri);
      }
    } else {
      for (std::size_t g = 0; g < visible.size(); ++g) {
        if (emitted[g] || visible[g].first != key_of_field(t.field[0])) continue;
        emitted[g] = 1;
        add(visible[g].first, false, &visible[g].second, nullptr);
        break;
      }
    }
  }
  for (std::size_t g = 0; g < visible.size(); ++g) {
    if (!emitted[g]) add(visible[g].first, false, &visible[g].second, nullptr);
  }
  for (; next_collision < collision.size(); ++next_collision) {
    add(collision[next_collision].first, true, nullptr, &collision[next_collision].second);
  }
  // What the search needed is needed no more.
  first_at_ = {};
  next_at_ = {};
  by_uv_ = {};
  unique_ = {};
  resolved_ = {};
  unique_in_ = {};
  for (const Out& o : blocks) {
    if (!o.single && o.faces.size() == 1) {
      return name + ": material " + std::to_string(o.field[0]) +
             " would be left with one triangle, which the game takes for collision; give it another or none";
    }
  }
  // Records used, in their order, then the new ones.
  for (const Out& o : blocks) {
    for (const auto& f : o.faces) {
      for (const std::int64_t v : f) {
        if (v >= 0) used[static_cast<std::size_t>(v)] = 1;
      }
    }
  }
  // A new record takes the place of the record it came from where that one is
  // not used any more; the others follow the records.
  std::vector<std::int64_t> slot(b.count, -1);
  for (std::size_t f = 0; f < fresh.size(); ++f) {
    const std::int64_t r = origin_of_fresh[f];
    if (r >= 0 && !used[static_cast<std::size_t>(r)] && slot[static_cast<std::size_t>(r)] < 0) {
      slot[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(f);
    }
  }
  std::vector<unsigned> index_of_record(b.count, 0), index_of_fresh(fresh.size(), 0);
  std::vector<char> placed_fresh(fresh.size(), 0);
  std::vector<const std::uint8_t*> order;
  unsigned n = 0;
  for (unsigned i = 0; i < b.count; ++i) {
    if (used[i]) {
      index_of_record[i] = n++;
      order.push_back(scene_ + b.records_pos + 32 * std::size_t{i});
    } else if (slot[i] >= 0) {
      const std::size_t f = static_cast<std::size_t>(slot[i]);
      index_of_fresh[f] = n++;
      placed_fresh[f] = 1;
      order.push_back(fresh[f].data());
    }
  }
  for (std::size_t f = 0; f < fresh.size(); ++f) {
    if (placed_fresh[f]) continue;
    index_of_fresh[f] = n++;
    order.push_back(fresh[f].data());
  }
  if (n > 0xffff) {
    return format_line("%s: %u vertices, more than a mesh block holds (65535)", name.c_str(), n);
  }
  std::size_t triangle_blocks = 0;
  for (const Out& o : blocks) triangle_blocks += o.faces.empty() ? 1 : (o.faces.size() + 0xfffe) / 0xffff;
  if (triangle_blocks > 255) {
    return format_line("%s: %d triangle blocks, more than a mesh block holds (255)", name.c_str(),
                       static_cast<long long>(triangle_blocks));
  }
  std::size_t faces = 0;
  for (const Out& o : blocks) faces += o.faces.size();
  std::vector<std::uint8_t>& bytes = out.bytes;
  bytes.reserve(3 + 32 * std::size_t{n} + 1 + 4 * triangle_blocks + 6 * faces);
  put16(bytes, n);
  for (const std::uint8_t* r : order) bytes.insert(bytes.end(), r, r + 32);
  bytes.push_back(static_cast<std::uint8_t>(triangle_blocks));
  unsigned triangles = 0;
  for (const Out& o : blocks) {
    std::size_t from = 0;
    do {
      const std::size_t take = std::min<std::size_t>(0xffff, o.faces.size() - from);
      put16(bytes, static_cast<unsigned>(take));
      for (std::size_t j = from; j < from + take; ++j) {
        for (const std::int64_t v : o.faces[j]) {
          put16(bytes, v >= 0 ? index_of_record[static_cast<std::size_t>(v)] : index_of_fresh[static_cast<std::size_t>(-v - 1)]);
        }
      }
      out.runs.push_back({o.list, o.one, from});
      bytes.push_back(o.field[0]);
      bytes.push_back(o.field[1]);
      out.block_counts.push_back(static_cast<unsigned>(take));
      triangles += static_cast<unsigned>(take);
      from += take;
    } while (from < o.faces.size());
  }
  unsigned old_triangles = 0;
  for (const SceneTriangles& t : b.triangles) old_triangles += t.count;
  out.new_count = n;
  out.triangles = triangles;
  out.slack = slack;
  out.line = format_line("%s: mesh block @ %08x: %u -> %u vertices, %u -> %u triangles", name.c_str(),
                         static_cast<unsigned>(b.pos), b.count, n, old_triangles, triangles);
  return "";
}

// The GLB against the scene as dravexls-gltf reads it, or with highest_only as
// it reads it with the kill switch (each object's highest level alone).
// unknown_block: the refusal is a node that claims a mesh this reading lacks.
GltfOutcome from_gltf_reading(const GltfRun& run, bool highest_only, const std::uint8_t* scene, std::size_t scene_size,
                              const std::uint8_t* glb_bytes, std::size_t glb_size, bool& unknown_block) {
  GltfOutcome o;
  const std::string& glb_name = run.glb_name;
  auto refuse = [&](std::string why) {
    o.refusal = std::move(why);
    o.lines.clear();
    o.bytes.clear();
    o.changed = false;
    o.textures.clear();
    return o;
  };
  // As many helpers as dravexls-gltf takes: the work is of its kind.
  Pool pool(run.threads, kGltfBuild.most_helpers);
  // The GLB read while dravexls-gltf's model of the scene is made: the model is
  // of use only when the GLB is one of the scene, but the two take about as long.
  gltfin::Model g;
  std::string glb_why;
  auto first = std::make_unique<SceneReading>();
  int first_status = 0;
  pool.for_each(2, [&](unsigned k) {
    if (k == 0) {
      glb_why = gltfin::read_glb(glb_bytes, glb_size, g);
    } else {
      first_status = read_scene({.build = kGltfBuild, .kill_switch = highest_only, .threads = run.threads}, {scene, scene_size}, *first);
    }
  });
  if (!glb_why.empty()) return refuse(glb_name + ": " + glb_why);

  // The scene it was made from.
  const gltf::SceneIdentity id{scene_size, XXH3_64bits(scene, scene_size)};
  bool identified = false, other = false;
  auto check = [&](const std::optional<gltf::SceneIdentity>& s) {
    if (!s) return;
    identified = true;
    other = other || s->size != id.size || s->xxh3 != id.xxh3;
  };
  check(g.scene);
  for (const gltfin::Node& n : g.nodes) check(n.scene);
  if (!identified) {
    return refuse(glb_name + ": no scene identity in its extras; only a GLB of dravexls-gltf, or one exported "
                             "with its extras, can be written back");
  }
  if (other) {
    return refuse(glb_name + " was made from another scene than " + run.scene_name + " (or " + run.scene_name +
                  " changed since)");
  }

  if (first_status != 0) return refuse("out of memory reading " + run.scene_name);

  // An object node moved as a whole (a translation alone, in the GLB's node) is
  // written to its node record's translation: the object keeps its pivot, and its
  // lower levels and collision triangles move with it. The rest is compared with
  // the scene so changed; a block the new translation does not place where the
  // GLB has it is rebuilt.
  std::vector<std::uint8_t> moved_scene;
  std::vector<std::string> moved_lines;
  // An object node turned or scaled, itself or by a node above it, likewise, where
  // its record's row can hold the edit (rotation, scale and translation); else its
  // blocks are rebuilt with it applied. Its object's lower levels and collision
  // meshes in scene 1 are given the node's transform for the comparison.
  std::vector<Matrix> world_of(g.nodes.size());
  std::vector<char> turned(g.nodes.size(), 0);
  bool any_turned = false;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const gltfin::Node& n = g.nodes[i];
    world_of[i] = world(g, static_cast<int>(i));
    turned[i] = n.extras.pos && (n.has_matrix || n.rotation != std::array<double, 4>{0, 0, 0, 1} ||
                                 n.scale != std::array<double, 3>{1, 1, 1} || !moves_only(world_of[i]));
    any_turned = any_turned || turned[i];
  }
  {
    std::vector<Change> changes;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
      gltfin::Node& n = g.nodes[i];
      if (!n.extras.pos || turned[i] || n.translation == std::array<double, 3>{0, 0, 0}) continue;
      const auto it = first->translations.find(*n.extras.pos);
      if (it == first->translations.end()) continue;
      // The GLB's x is the negated placed x: a move by dx there is -dx in the
      // record's x.
      const double d[3] = {-n.translation[0], n.translation[1], n.translation[2]};
      bool finite = true;
      for (int k = 0; k < 3; ++k) {
        const float now = it->second[static_cast<std::size_t>(k)].value();
        const float to = static_cast<float>(static_cast<double>(now) + d[k]);
        finite = finite && std::isfinite(to);
        Change c;
        c.pos = it->second[static_cast<std::size_t>(k)].pos;
        std::memcpy(c.from, it->second[static_cast<std::size_t>(k)].bytes, 4);
        std::memcpy(c.to, &to, 4);
        changes.push_back(c);
      }
      if (!finite) return refuse(glb_name + ": " + n.name + ": its translation moves it beyond the largest float");
      moved_lines.push_back(format_line("%s: moved by %f %f %f: its node record's translation written", n.name.c_str(),
                                        n.translation[0], n.translation[1], n.translation[2]));
      // The node's own meshes and those under it move by its translation in the
      // GLB as the record moves them; so do the lower levels and collision meshes
      // of its object and of the objects under it, which lie in scene 1, once the
      // record is moved.
      std::vector<char> under(g.nodes.size(), 0);
      std::set<std::uint32_t> objects;
      std::vector<std::size_t> todo{i};
      while (!todo.empty()) {
        const std::size_t k = todo.back();
        todo.pop_back();
        if (under[k]) continue;
        under[k] = 1;
        // A turned object under it carries its own lower levels (turn_records).
        if (g.nodes[k].extras.pos && !turned[k]) objects.insert(*g.nodes[k].extras.pos);
        for (const int c : g.nodes[k].children) todo.push_back(static_cast<std::size_t>(c));
      }
      const std::array<double, 3> t = n.translation;
      for (std::size_t k = 0; k < g.nodes.size(); ++k) {
        gltfin::Node& other = g.nodes[k];
        if (!under[k] && other.extras.object_pos && objects.count(*other.extras.object_pos)) {
          for (int a = 0; a < 3; ++a) other.translation[static_cast<std::size_t>(a)] += t[static_cast<std::size_t>(a)];
        }
      }
    }
    if (any_turned) {
      std::vector<std::string> line_of(g.nodes.size());
      turn_records(g, world_of, turned, *first, changes, line_of);
      std::vector<std::string> lines;
      for (std::string& l : line_of) {
        if (!l.empty()) lines.push_back(std::move(l));
      }
      moved_lines.insert(moved_lines.begin(), lines.begin(), lines.end());
    }
    if (!changes.empty()) {
      std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.pos < b.pos; });
      moved_scene = apply(scene, scene_size, changes);
      scene = moved_scene.data();
      scene_size = moved_scene.size();
      first = std::make_unique<SceneReading>();
      if (read_scene({.build = kGltfBuild, .kill_switch = highest_only, .threads = run.threads}, {scene, scene_size}, *first) != 0) return refuse("out of memory reading " + run.scene_name);
    }
    if (any_turned) bake_turned(g, *first);
  }
  SceneReading& reading = *first;
  const gltf::Model& m = reading.model();
  o.lines = moved_lines;

  // The GLB's materials as keys: a scene row by its number, else new.
  std::vector<int> keys(g.materials.size());
  for (std::size_t i = 0; i < g.materials.size(); ++i) {
    const auto& num = g.materials[i].number;
    if (num && *num >= 1 && static_cast<std::size_t>(*num) <= m.materials.size()) {
      keys[i] = *num - 1;
    } else if (num) {
      return refuse(glb_name + ": material " + g.materials[i].name + " claims number " + std::to_string(*num) +
                    ", which " + run.scene_name + " does not have");
    } else {
      keys[i] = kNewMaterial + static_cast<int>(i);
    }
  }

  // The model's meshes by block: a visible mesh by its block, a collision mesh by
  // the list of its primitives' blocks.
  std::map<std::uint32_t, std::size_t> visible_mesh;
  std::map<std::vector<std::uint32_t>, std::size_t> collision_mesh;
  std::vector<std::string> mesh_node_name(m.meshes.size());
  for (const gltf::Node& n : m.nodes) {
    if (n.mesh >= 0) mesh_node_name[static_cast<std::size_t>(n.mesh)] = n.name;
  }
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    if (m.meshes[i].extras.mesh_pos) visible_mesh[*m.meshes[i].extras.mesh_pos] = i;
    else collision_mesh[m.meshes[i].extras.primitive_mesh_pos] = i;
  }
  // Which GLB node claims each model mesh.
  std::vector<int> claimed(m.meshes.size(), -1);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const gltfin::Node& n = g.nodes[i];
    if (n.mesh < 0) continue;
    const gltfin::Mesh& mesh = g.meshes[static_cast<std::size_t>(n.mesh)];
    std::optional<std::size_t> mine;
    const std::optional<std::uint32_t> pos = mesh.extras.mesh_pos ? mesh.extras.mesh_pos : n.extras.mesh_pos;
    if (pos) {
      if (const auto it = visible_mesh.find(*pos); it != visible_mesh.end()) mine = it->second;
    } else if (!mesh.extras.primitive_mesh_pos.empty()) {
      if (const auto it = collision_mesh.find(mesh.extras.primitive_mesh_pos); it != collision_mesh.end()) mine = it->second;
    }
    if (!mine) {
      if (pos || !mesh.extras.primitive_mesh_pos.empty()) {
        unknown_block = true;
        return refuse(glb_name + ": node " + n.name + " claims a mesh block " + run.scene_name + " does not have");
      }
      o.lines.push_back(n.name + ": a new object: not written; the scene format's object records are not rebuilt");
      continue;
    }
    if (claimed[*mine] >= 0) {
      return refuse(format_line("%s: nodes %s and %s both claim the mesh of %s (a duplicate?); nothing is written",
                                glb_name.c_str(), g.nodes[static_cast<std::size_t>(claimed[*mine])].name.c_str(),
                                n.name.c_str(), mesh_node_name[*mine].c_str()));
    }
    claimed[*mine] = static_cast<int>(i);
  }

  // Each model mesh compared with the GLB's.
  std::map<int, std::uint8_t> new_number;
  std::vector<std::pair<int, int>> new_materials;  // key, the row it copies
  std::vector<Groups> glb_of(m.meshes.size());
  std::vector<char> changed(m.meshes.size(), 0);
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    const std::string& name = mesh_node_name[i];
    if (claimed[i] < 0) {
      o.lines.push_back(name + ": a deleted object: not written; the scene format's object records are not rebuilt");
      continue;
    }
    const gltfin::Node& n = g.nodes[static_cast<std::size_t>(claimed[i])];
    if (n.name != name && n.name.rfind(name + ".", 0) != 0) {
      o.lines.push_back(name + ": renamed " + n.name + ": the name is not written; the scene's names are not rebuilt");
    }
    const Matrix w = world(g, claimed[i]);
    if (w == kIdentity && same_arrays(m, m.meshes[i], g.meshes[static_cast<std::size_t>(n.mesh)], keys)) continue;
    Groups ours;
    for (const gltf::Primitive& p : m.meshes[i].primitives) add_model_primitive(m, p, ours);
    const std::string why = glb_groups(g.meshes[static_cast<std::size_t>(n.mesh)], w, keys, glb_of[i]);
    if (!why.empty()) return refuse(glb_name + ": " + n.name + ": " + why);
    LostNormals lost;
    changed[i] = !same_groups(ours, glb_of[i], pool, lost);
    if (!changed[i] && lost.lost > 0) {
      o.lines.push_back(format_line("%s: %d normals came back otherwise where Blender cannot keep them (needles, "
                                    "triangles out of float range, vertices beyond 1e18): taken as the scene's, not "
                                    "written", name.c_str(), static_cast<long long>(lost.lost)));
    }
    if (!changed[i] && lost.up > 0) {
      o.lines.push_back(format_line("%s: %d normals came back straight up, as Blender writes one it could not make: "
                                    "taken as the scene's, not written", name.c_str(), static_cast<long long>(lost.up)));
    }
    // A new material of a changed mesh: appended to the material section, as a
    // copy of the first material the mesh had.
    for (const auto& [key, list] : glb_of[i]) {
      if (!changed[i] || key < kNewMaterial || new_number.count(key)) continue;
      int like = 0;
      for (const auto& [k, l] : ours) {
        if (k >= 0) {
          like = k;
          break;
        }
      }
      new_number[key] = 0;
      new_materials.push_back({key, like});
    }
  }
  std::string new_records;
  if (!new_materials.empty()) {
    const MaterialTable& mt = *reading.materials;
    const int count = mt.read + static_cast<int>(new_materials.size());
    if (mt.declared != mt.read || mt.section_end == 0 || mt.read == 0) {
      return refuse(run.scene_name + ": its material section is not whole; new materials cannot be appended");
    }
    if (count > 255) {
      return refuse(format_line("%s: %d materials with the new ones, more than a triangle block can name (255)",
                                glb_name.c_str(), count));
    }
    for (std::size_t k = 0; k < new_materials.size(); ++k) {
      const auto [key, like] = new_materials[k];
      const gltfin::Material& gm = g.materials[static_cast<std::size_t>(key - kNewMaterial)];
      const MaterialRow& row = mt.rows[like];
      std::string name;
      if (gm.image >= 0) {
        const gltfin::Image& im = g.images[static_cast<std::size_t>(gm.image)];
        // The image's name, else the file its URI names, else the material's.
        name = im.name;
        if (name.empty() && im.uri.find('%') == std::string::npos) name = im.uri.substr(im.uri.find_last_of('/') + 1);
        if (name.empty()) name = gm.name;
        // The game loads BMP files.
        if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos) name.erase(dot);
        name += ".bmp";
        if (!run.textures_out.empty()) {
          if (im.bytes.empty()) {
            return refuse(glb_name + ": material " + gm.name + ": its image is not in the GLB, so --textures-out cannot write it");
          }
          const image::Decoded d = image::decode_embedded(im.bytes.data(), im.bytes.size());
          if (!d.ok()) return refuse(glb_name + ": material " + gm.name + ": its image is " + d.error);
          o.textures.emplace_back(name, image::encode_bmp(d.width, d.height, d.rgba.data()));
        }
        if (name.size() > 39 || name.find_first_of(" \"/\\:*?<>|") != std::string::npos) {
          return refuse(glb_name + ": material " + gm.name + ": its texture name " + name +
                        " is no file name the scene can hold (39 bytes at most, no blanks)");
        }
      }
      // The record's layout and names: the copy's, its diffuse colour and its
      // names the new material's.
      std::string rec(reinterpret_cast<const char*>(scene + row.record_pos), reinterpret_cast<const char*>(scene + row.record_end));
      const std::size_t head = static_cast<std::size_t>(row.layout);
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(std::clamp(gm.base_color[static_cast<std::size_t>(c)], 0.0, 1.0));
        std::memcpy(rec.data() + 16 + 4 * c, &v, 4);
      }
      if (!name.empty() && row.names > 0) {
        std::string names;
        for (int n = 0; n < row.names; ++n) names += static_cast<char>(name.size()) + name;
        rec = rec.substr(0, head) + names;
      }
      new_number[key] = static_cast<std::uint8_t>(mt.read + static_cast<int>(k) + 1);
      new_records += rec;
      o.lines.push_back(format_line("material %d: new, %s, from %s as a copy of material %d", mt.read + static_cast<int>(k) + 1,
                                    name.empty() ? "no texture" : name.c_str(), gm.name.c_str(), like + 1));
    }
  }

  // The blocks to rebuild, with their new triangles.
  std::map<std::uint32_t, std::size_t> block_at;
  for (std::size_t k = 0; k < reading.blocks.size(); ++k) block_at[static_cast<std::uint32_t>(reading.blocks[k].pos)] = k;
  struct Plan {
    bool rebuild = false;
    const Groups* visible = nullptr;
    std::vector<std::pair<int, Triangle>> collision;
    bool collision_from_glb = false;
    std::string name;
  };
  std::vector<Plan> plans(reading.blocks.size());
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    const gltf::MeshExtras& x = m.meshes[i].extras;
    if (x.mesh_pos) {
      Plan& p = plans[block_at.at(*x.mesh_pos)];
      p.name = mesh_node_name[i];
      if (changed[i]) {
        p.rebuild = true;
        p.visible = &glb_of[i];
      }
    }
  }
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    const gltf::MeshExtras& x = m.meshes[i].extras;
    if (x.mesh_pos || !changed[i]) continue;
    // A collision mesh: each triangle goes back to the block whose vertices it
    // has, or, with one block, to that one.
    std::vector<std::size_t> blocks;
    for (const std::uint32_t pos : x.primitive_mesh_pos) {
      const std::size_t k = block_at.at(pos);
      if (std::find(blocks.begin(), blocks.end(), k) == blocks.end()) blocks.push_back(k);
    }
    for (const std::size_t k : blocks) {
      plans[k].rebuild = true;
      plans[k].collision_from_glb = true;
      if (plans[k].name.empty()) plans[k].name = mesh_node_name[i];
    }
    for (const auto& [key, list] : glb_of[i]) {
      for (std::size_t q = 0; q < list.size(); ++q) {
        const Triangle t = list[q];
        std::size_t to = blocks.front();
        if (blocks.size() > 1) {
          bool found = false;
          for (const std::size_t k : blocks) {
            const SceneBlock& sb = reading.blocks[k];
            const gltf::VertexSet& v = m.vertex_sets[static_cast<std::size_t>(sb.vertex_set)];
            int hits = 0;
            for (const Corner& c : t) {
              for (unsigned r = 0; r < sb.count && hits >= 0; ++r) {
                if (same_corner(model_corner(v, r), c, 0)) {
                  ++hits;
                  break;
                }
              }
            }
            if (hits == 3) {
              to = k;
              found = true;
              break;
            }
          }
          if (!found) {
            return refuse(glb_name + ": " + mesh_node_name[i] +
                          ": a collision triangle was edited in a mesh of several blocks; only unedited "
                          "collision triangles of such a mesh can be written back");
          }
        }
        plans[to].collision.emplace_back(key, t);
      }
    }
  }

  // Each block to rebuild with its triangles, in the scene's order; the blocks are
  // then rebuilt side by side on the pool, each searching its own vertices, and
  // the first refusal in the scene's order is the one given.
  struct Job {
    std::size_t block;
    const Plan* plan;
    Groups own_visible;
    std::vector<std::pair<int, Triangle>> own_collision;
  };
  std::vector<Job> jobs;
  std::string stop;  // a refusal met before the blocks behind it are rebuilt
  std::size_t kept = 0;
  for (std::size_t k = 0; k < reading.blocks.size() && stop.empty(); ++k) {
    const SceneBlock& sb = reading.blocks[k];
    Plan& p = plans[k];
    if (sb.vertex_set < 0) continue;
    if (!p.rebuild) {
      ++kept;
      continue;
    }
    if (p.name.empty()) p.name = format_line("block %08x", static_cast<unsigned>(sb.pos));
    if (!sb.whole) {
      stop = p.name + ": its mesh block is cut off by the end of the file; not rebuilt";
      break;
    }
    // The block's own triangles where the GLB leaves them as they were.
    Job job{k, &p, {}, {}};
    for (std::size_t i = 0; i < m.meshes.size() && stop.empty(); ++i) {
      const gltf::MeshExtras& x = m.meshes[i].extras;
      for (std::size_t j = 0; j < m.meshes[i].primitives.size(); ++j) {
        const gltf::Primitive& pr = m.meshes[i].primitives[j];
        if (pr.vertex_set != sb.vertex_set) continue;
        if (x.mesh_pos) {
          if (x.faces_outside_block.value_or(0) != 0) {
            stop = p.name + ": its mesh block has triangles with corners outside it, which the GLB does not hold; not rebuilt";
            break;
          }
          if (x.nonfinite_positions.value_or(0) != 0 || x.nonfinite_texcoords.value_or(0) != 0) {
            stop = p.name + ": its mesh block holds values that are not finite, which the GLB does not; not rebuilt";
            break;
          }
          if (!p.visible) add_model_primitive(m, pr, job.own_visible);
        } else if (!p.collision_from_glb) {
          Groups one;
          add_model_primitive(m, pr, one);
          for (const auto& [key, list] : one) {
            for (std::size_t q = 0; q < list.size(); ++q) job.own_collision.emplace_back(key, list[q]);
          }
        }
      }
    }
    if (stop.empty()) jobs.push_back(std::move(job));
  }
  std::vector<Built> built(jobs.size());
  std::vector<std::string> why(jobs.size());
  std::vector<std::unique_ptr<Rebuild>> rebuilds;
  for (const Job& job : jobs) {
    const SceneBlock& sb = reading.blocks[job.block];
    const Plan& p = *job.plan;
    rebuilds.push_back(std::make_unique<Rebuild>(scene, sb, m.vertex_sets[static_cast<std::size_t>(sb.vertex_set)], p.name,
                                                 p.visible ? *p.visible : job.own_visible,
                                                 p.collision_from_glb ? p.collision : job.own_collision,
                                                 static_cast<unsigned>(m.materials.size()), new_number));
  }
  // The largest first, so that no large one is left to run alone at the end.
  std::vector<std::size_t> by_size(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) by_size[j] = j;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return reading.blocks[jobs[a].block].count > reading.blocks[jobs[b].block].count;
  });
  pool.for_each(static_cast<unsigned>(jobs.size()), [&](unsigned j) { rebuilds[by_size[j]]->gather(); });
  // The vertices of every block in chunks, a task each, so that the pool stays
  // busy to the end however the sizes of the blocks fall.
  struct Part {
    std::size_t job;
    Chunk chunk;
  };
  std::vector<Part> parts;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const std::size_t n = rebuilds[j]->vertices();
    for (unsigned c = 0; c < chunk_count(n); ++c) parts.push_back({j, chunk_of(c, n)});
  }
  pool.for_each(static_cast<unsigned>(parts.size()), [&](unsigned k) {
    rebuilds[parts[k].job]->resolve(parts[k].chunk.begin, parts[k].chunk.end);
  });
  pool.for_each(static_cast<unsigned>(jobs.size()), [&](unsigned j) {
    const std::size_t at = by_size[j];
    built[at].block = jobs[at].block;
    why[at] = rebuilds[at]->write(built[at]);
  });
  rebuilds.clear();
  for (const std::string& w : why) {
    if (!w.empty()) return refuse(w);
  }
  if (!stop.empty()) return refuse(stop);

  // The new file: the scene with the new materials behind the others, their
  // count raised, and each rebuilt block's bytes in its place; its pieces copied
  // side by side on the pool.
  struct Piece {
    const std::uint8_t* from;
    std::size_t size, at;
  };
  std::vector<Piece> pieces;
  std::size_t size = 0;
  auto piece = [&](const std::uint8_t* from, std::size_t n) {
    // A megabyte a task at most.
    for (std::size_t k = 0; k < n; k += std::size_t{1} << 20) {
      pieces.push_back({from + k, std::min(n - k, std::size_t{1} << 20), size + k});
    }
    size += n;
  };
  std::size_t at = 0;
  if (!new_records.empty()) {
    const std::size_t end = reading.materials->section_end;
    piece(scene, end);
    piece(reinterpret_cast<const std::uint8_t*>(new_records.data()), new_records.size());
    at = end;
  }
  for (const Built& b : built) {
    const SceneBlock& sb = reading.blocks[b.block];
    piece(scene + at, sb.pos - at);
    piece(b.bytes.data(), b.bytes.size());
    at = sb.end;
  }
  o.changed = !built.empty() || !moved_scene.empty();
  if (o.changed) {
    piece(scene + at, scene_size - at);
    o.bytes.resize(size);
    pool.for_each(static_cast<unsigned>(pieces.size()),
                  [&](unsigned k) { std::memcpy(o.bytes.data() + pieces[k].at, pieces[k].from, pieces[k].size); });
    for (Built& b : built) b.bytes = {};  // in the new scene now
    if (!new_records.empty()) {
      const unsigned count = static_cast<unsigned>(reading.materials->read) + static_cast<unsigned>(new_materials.size());
      o.bytes[14] = static_cast<std::uint8_t>(count);
      o.bytes[15] = static_cast<std::uint8_t>(count >> 8);
    }
  }

  if (!built.empty() || !moved_scene.empty()) {
    // The new file read again: the same records and blocks, each rebuilt block
    // decoding to the GLB's triangles.
    SceneReading again;
    if (read_scene({.build = kGltfBuild, .kill_switch = highest_only, .threads = run.threads}, o.bytes, again) != 0) {
      return refuse("out of memory reading the new scene again");
    }
    // The counts first, then the triangles of every rebuilt block in chunks on
    // the pool.
    bool same = again.blocks.size() == reading.blocks.size() && again.node_records == reading.node_records;
    struct Part {
      const Built* built;
      const SceneBlock* block;
      std::size_t triangles;  // its triangle block
      Chunk chunk;
    };
    std::vector<Part> parts;
    for (std::size_t i = 0; same && i < built.size(); ++i) {
      const Built& b = built[i];
      const SceneBlock& nb = again.blocks[b.block];
      same = nb.whole && nb.count == b.new_count && nb.triangles.size() == b.block_counts.size() &&
             (nb.vertex_set >= 0 || b.triangles == 0);
      if (!same) break;
      if (nb.vertex_set < 0) continue;  // a block left without triangles
      for (std::size_t j = 0; same && j < nb.triangles.size(); ++j) {
        const unsigned count = nb.triangles[j].count;
        same = count == b.block_counts[j];
        for (unsigned c = 0; same && c < chunk_count(count); ++c) parts.push_back({&b, &nb, j, chunk_of(c, count)});
      }
    }
    std::vector<char> equal(parts.size(), 1);
    if (same) {
      pool.for_each(static_cast<unsigned>(parts.size()), [&](unsigned k) {
        const Built& b = *parts[k].built;
        const SceneBlock& nb = *parts[k].block;
        const gltf::VertexSet& v = again.model().vertex_sets[static_cast<std::size_t>(nb.vertex_set)];
        const SceneTriangles& st = nb.triangles[parts[k].triangles];
        bool ok = true;
        for (std::size_t f = parts[k].chunk.begin; ok && f < parts[k].chunk.end; ++f) {
          const std::uint8_t* c = st.corners + 6 * f;
          const unsigned a = c[0] | c[1] << 8, bb = c[2] | c[3] << 8, cc = c[4] | c[5] << 8;
          const Triangle want = b.triangle(parts[k].triangles, f);
          ok = a < nb.count && bb < nb.count && cc < nb.count &&
               same_corner(model_corner(v, a), want[0], b.slack) && same_corner(model_corner(v, cc), want[1], b.slack) &&
               same_corner(model_corner(v, bb), want[2], b.slack);
        }
        equal[k] = ok;
      });
      same = std::all_of(equal.begin(), equal.end(), [](char e) { return e != 0; });
    }
    if (!same) return refuse("the new scene does not read back as the GLB's triangles; nothing is written");
  }
  for (const Built& b : built) {
    o.lines.push_back(b.line);
    if (b.slack > 0) {
      o.lines.push_back(format_line("%s: a vertex has no stored position that places exactly; the nearest, at most %.9f away, is written",
                                    plans[b.block].name.c_str(), b.slack));
    }
  }
  o.lines.push_back(format_line("%d mesh blocks rebuilt, %d kept", static_cast<long long>(built.size()),
                                static_cast<long long>(kept)));
  return o;
}

}  // namespace

GltfOutcome from_gltf(const GltfRun& run, const std::uint8_t* scene, std::size_t scene_size,
                      const std::uint8_t* glb_bytes, std::size_t glb_size) {
  bool unknown = false;
  GltfOutcome o = from_gltf_reading(run, false, scene, scene_size, glb_bytes, glb_size, unknown);
  if (o.refusal.empty() || !unknown) return o;
  // A collision mesh of the highest levels alone: the GLB of the kill switch
  // (the add-on's import without lower levels), whose lower levels keep their
  // bytes.
  bool again = false;
  GltfOutcome highest = from_gltf_reading(run, true, scene, scene_size, glb_bytes, glb_size, again);
  if (again) return o;  // no reading has the mesh
  if (highest.refusal.empty()) {
    highest.lines.insert(highest.lines.begin(), "the GLB holds each object's highest level of detail alone: the "
                                                "lower levels keep their bytes");
  }
  return highest;
}

}  // namespace drx::patch

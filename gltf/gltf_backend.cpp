// dravexls-gltf's model of the scene: a node per node record under its parent's
// node, the scene's roots under one node named after the scene file, a mesh per
// mesh block with a primitive per triangle block, the single-triangle (collision)
// blocks of an object in a mesh of their own, and a material per material record,
// its texture by URI or, with `--textures DIR`, as a PNG in the file.
// Vertices are placed as dravexls-obj places them, so node transforms stay identity.
//
// The default scene is what the game draws: level 0 of each object. The lower
// levels of detail and the collision meshes are in a second scene, each kind under
// a node of its own. Viewers that show the default scene (three.js, assimp,
// view3dscene) draw no level over another and no collision triangle; importers that
// take every scene (Blender, Godot) get the two groups by name: Godot leaves out a
// node whose name ends in "-noimp", with all under it, and makes a node whose name
// ends in "-colonly" a static body with that mesh as its collision shape.
#include "gltf_backend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "../image/png.h"
#include "../image/texture.h"
#include "glb_writer.h"

namespace drx {

const Build kGltfBuild = {
    .program = "dravexls-gltf",
    .version = 0.37,
    .date = 261102,
    .extension = "glb",
    .closing_usage =
        "This binary has been compiled to output binary glTF 2.0 files!\n"
        "\"drxcp.bat\" for copying the textures will be created in the current directory.\n"
        "Option: dravexls --textures <dir> <filename> [<kill lod objects>] embeds the\n"
        "        textures found in <dir> into the file as PNG images.\n",
    .opening_line = "",
    .texture_script = true,
    .revision = Revision::kWalkLevels,
    // The back end places the vertices itself, straight into the BIN chunk's arrays.
    .places_vertices = false,
    .binary_output = true,
    .textures_option = true,
    .most_helpers = 7,
};

namespace gltf {

std::string safe_name(const char* name) {
  std::string s;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    s += *c >= 0x80 || *c < 0x20 || *c == 0x7f ? '_' : static_cast<char>(*c);
  }
  return s;
}

std::string uri_of(const char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '.' || *c == '_' ||
                       *c == '~';
    auto octet = [&](unsigned b) {
      s += '%';
      s += kHex[b >> 4];
      s += kHex[b & 15];
    };
    if (plain) {
      s += static_cast<char>(*c);
    } else if (*c < 0x80) {
      octet(*c);
    } else {
      // Readers decode the octets as UTF-8; the scene's names are in a Latin code
      // page.
      octet(0xc0 | *c >> 6);
      octet(0x80 | (*c & 0x3f));
    }
  }
  return s;
}

bool normalise(float v[3]) {
  const double x = v[0], y = v[1], z = v[2];
  const double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0) || !std::isfinite(len)) return false;
  v[0] = static_cast<float>(x / len);
  v[1] = static_cast<float>(y / len);
  v[2] = static_cast<float>(z / len);
  return true;
}

}  // namespace gltf

namespace {

using gltf::Primitive;
using gltf::VertexSet;


// The block's triangles whose corners all lie in the block, in the corner order of
// dravexls-obj (first, third, second): stored front faces are clockwise once placed.
// Triangles begin to end, the first written at out.
void write_indices(const TriangleBlock& t, std::size_t begin, std::size_t end, std::uint8_t* out,
                   bool wide) {
  for (std::size_t j = begin; j < end; ++j) {
    const auto i = static_cast<unsigned>(j);
    const unsigned a = t.corner(i, 0), b = t.corner(i, 1), c = t.corner(i, 2);
    if (wide) {
      const std::uint32_t v[3] = {a, c, b};
      std::memcpy(out, v, sizeof v);
      out += sizeof v;
    } else {
      const std::uint16_t v[3] = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(c),
                                  static_cast<std::uint16_t>(b)};
      std::memcpy(out, v, sizeof v);
      out += sizeof v;
    }
  }
}

// The primitive of a triangle block, its indices taken from the arena. A block
// without triangles outside it is written later, in chunks beside the vertices;
// one with such triangles is written here, those triangles left out.
Primitive primitive(gltf::Arena& arena, const TriangleBlock& t, unsigned vertex_count,
                    int vertex_set, int material, unsigned& outside) {
  Primitive p;
  p.vertex_set = vertex_set;
  p.material = material;
  // 0xffff is the primitive restart value of 16-bit indices; a block's 16-bit
  // vertex count keeps every corner below it.
  p.wide = vertex_count > 0xffff;
  const std::size_t face = p.wide ? 12 : 6;
  // The reader counted the triangles outside against the block's vertex count,
  // which is the count held whenever the file holds a triangle block.
  std::size_t kept = t.count;
  for (unsigned j = 0; j < t.count && t.outside_count != 0; ++j) kept -= t.outside(j, vertex_count) ? 1 : 0;
  p.indices.allocate(arena, face * kept);
  if (kept == t.count) return p;
  std::uint8_t* out = p.indices.data();
  for (unsigned j = 0; j < t.count; ++j) {
    if (t.outside(j, vertex_count)) {
      ++outside;
      continue;
    }
    write_indices(t, j, j + 1, out, p.wide);
    out += face;
  }
  return p;
}

// What one chunk of vertices found.
struct alignas(64) ChunkFacts {
  unsigned bad_positions = 0, bad_texcoords = 0;
  float min[3], max[3];
};

// The first face, in `faces` order, of each vertex whose normal is missing gives it
// that face's normal; a degenerate face, or none, gives (0, 1, 0).
void fill_missing_normals(VertexSet& v, const std::vector<std::uint32_t>& missing,
                          const std::vector<Primitive>& faces) {
  std::vector<char> open(v.count(), 0);
  for (std::uint32_t i : missing) {
    open[i] = 1;
    float* nv = &v.normals[3 * i];
    nv[0] = 0;
    nv[1] = 1;
    nv[2] = 0;
  }
  std::size_t left = missing.size();
  for (const Primitive& face : faces) {
    const Primitive* p = &face;
    const std::size_t count = p->index_count();
    for (std::size_t f = 0; f + 2 < count && left > 0; f += 3) {
      const std::uint32_t k[3] = {p->index(f), p->index(f + 1), p->index(f + 2)};
      if (!open[k[0]] && !open[k[1]] && !open[k[2]]) continue;
      const float* a = &v.positions[3 * k[0]];
      const float* c = &v.positions[3 * k[1]];
      const float* b = &v.positions[3 * k[2]];
      const double e1[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
      const double e2[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
      float n[3] = {static_cast<float>(e1[1] * e2[2] - e1[2] * e2[1]),
                    static_cast<float>(e1[2] * e2[0] - e1[0] * e2[2]),
                    static_cast<float>(e1[0] * e2[1] - e1[1] * e2[0])};
      if (!gltf::normalise(n)) n[0] = 0, n[1] = 1, n[2] = 0;
      for (std::uint32_t i : k) {
        if (!open[i]) continue;
        open[i] = 0;
        --left;
        std::memcpy(&v.normals[3 * i], n, sizeof n);
      }
    }
  }
}

// One chunk of the primitive's indices, written beside the vertices.
struct IndexChunk {
  const TriangleBlock* t;
  Primitive* p;
  Chunk items;
};

// The block's positions and texture coordinates, placed as dravexls-obj places
// them, straight into the BIN chunk's arrays: non-finite values become 0. The
// normals, which the JSON chunk does not depend on, are copied as stored and
// placed in place while the file is written (see Normals). Chunks of vertices, and the chunks of indices of
// `pending`, are independent, so large blocks take them on several threads as one
// task list.
VertexSet vertex_set(Pool& pool, gltf::Arena& arena, const MeshBlock& b,
                     const std::vector<std::pair<const TriangleBlock*, Primitive*>>& pending,
                     unsigned& bad_positions, unsigned& bad_texcoords) {
  VertexSet v;
  const std::size_t n = b.held;
  v.positions.allocate(arena, 3 * n);
  v.normals.allocate(arena, 3 * n);
  v.texcoords.allocate(arena, 2 * n);
  const unsigned vertex_chunks = chunk_count(n);
  std::vector<IndexChunk> index_chunks;
  for (const auto& [t, p] : pending) {
    for (unsigned c = 0; c < chunk_count(t->count); ++c) index_chunks.push_back({t, p, chunk_of(c, t->count)});
  }
  const Placement& pm = b.placement;
  std::vector<ChunkFacts> facts(vertex_chunks);
  pool.for_each(vertex_chunks + static_cast<unsigned>(index_chunks.size()), [&](unsigned c) {
    if (c >= vertex_chunks) {
      const IndexChunk& k = index_chunks[c - vertex_chunks];
      const std::size_t face = k.p->wide ? 12 : 6;
      write_indices(*k.t, k.items.begin, k.items.end, k.p->indices.data() + face * k.items.begin, k.p->wide);
      return;
    }
    // The chunk's facts are gathered in locals, which the stores into the arrays
    // cannot alias, and stored once: the facts of neighbouring chunks share cache
    // lines across threads.
    const auto [index, begin, end] = chunk_of(c, n);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    unsigned bad_p = 0, bad_t = 0;
    float* pos = v.positions.data();
    float* nor = v.normals.data();
    float* tex = v.texcoords.data();
    for (std::size_t i = begin; i < end; ++i) {
      const VertexRecord r = b.record(static_cast<unsigned>(i));
      float p[3];
      pm.vertex(r.position, p);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        ++bad_p;
        p[0] = p[1] = p[2] = 0;
      }
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
      std::memcpy(pos + 3 * i, p, sizeof p);
      std::memcpy(nor + 3 * i, r.normal, sizeof r.normal);
      float t[2] = {r.u, r.v};
      if (!std::isfinite(t[0]) || !std::isfinite(t[1])) {
        ++bad_t;
        t[0] = t[1] = 0;
      }
      std::memcpy(tex + 2 * i, t, sizeof t);
    }
    ChunkFacts& f = facts[c];
    f.bad_positions = bad_p;
    f.bad_texcoords = bad_t;
    std::memcpy(f.min, lo, sizeof lo);
    std::memcpy(f.max, hi, sizeof hi);
  });
  for (int k = 0; k < 3; ++k) {
    v.min[k] = INFINITY;
    v.max[k] = -INFINITY;
  }
  for (const ChunkFacts& f : facts) {
    bad_positions += f.bad_positions;
    bad_texcoords += f.bad_texcoords;
    for (int k = 0; k < 3; ++k) {
      v.min[k] = std::min(v.min[k], f.min[k]);
      v.max[k] = std::max(v.max[k], f.max[k]);
    }
  }
  return v;
}

// The file is written beside the placing of the normals from this many chunks of
// them on.
constexpr std::size_t kStreamedFrom = 16;

// The sets whose normals are final: the pool's tasks open them, the file's writer
// waits for them in turn. A mutex and a condition rather than atomic waits, which
// the MinGW build's library may leave waiting when there is no futex.
class Gate final : public gltf::NormalsGate {
 public:
  explicit Gate(std::size_t sets) : left(new std::atomic<unsigned>[sets]), state_(sets, kPending) {}
  bool ready(std::size_t set) override {
    std::lock_guard<std::mutex> lock(m_);
    return state_[set] == kOpen;
  }
  bool wait(std::size_t set) override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return state_[set] != kPending; });
    return state_[set] == kOpen;
  }
  void open(std::size_t set) {
    {
      std::lock_guard<std::mutex> lock(m_);
      state_[set] = kOpen;
    }
    cv_.notify_all();
  }
  // No set still pending will open.
  void fail() {
    {
      std::lock_guard<std::mutex> lock(m_);
      for (int& s : state_) s = s == kPending ? kFailed : s;
    }
    cv_.notify_all();
  }
  std::unique_ptr<std::atomic<unsigned>[]> left;  // chunks of each set still to place

 private:
  static constexpr int kPending = 0, kOpen = 1, kFailed = 2;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> state_;
};

}  // namespace

GltfBackend::GltfBackend(bool write_file) : write_file_(write_file), row_node_(MAXBLOX, -1) {
  model_.nodes.push_back({});
  model_.scenes.push_back({"", {0}});
}

// The node of scene 1 that holds the lower levels or the collision meshes, made
// when the first of them comes; named once the scene's name is known.
int GltfBackend::group(int& id, const char* kind) {
  if (id >= 0) return id;
  if (model_.scenes.size() < 2) model_.scenes.push_back({"", {}});
  gltf::Node n;
  n.extras.group = kind;
  id = static_cast<int>(model_.nodes.size());
  model_.nodes.push_back(std::move(n));
  model_.scenes[1].nodes.push_back(id);
  return id;
}

// A node of scene 1 for a mesh of `owner`'s object, under `parent`.
int GltfBackend::add_node_of(int owner, int parent, std::string name, int mesh) {
  gltf::Node n;
  n.name = std::move(name);
  n.mesh = mesh;
  if (owner != 0) n.extras.object_pos = model_.nodes[static_cast<std::size_t>(owner)].extras.pos;
  const int id = static_cast<int>(model_.nodes.size());
  model_.nodes.push_back(std::move(n));
  model_.nodes[static_cast<std::size_t>(parent)].children.push_back(id);
  return id;
}

void GltfBackend::node_read(Context&, const NodeRecord& rec) {
  const int row = rec.row;
  const int ref = rec.parent_row;
  // A reference to itself, to the root row, to a later row or to a row without a
  // node (a NOTHING block) puts the node under the scene's root.
  const int parent = ref > 0 && ref < row && row_node_[static_cast<std::size_t>(ref)] >= 0
                         ? row_node_[static_cast<std::size_t>(ref)]
                         : 0;
  gltf::Node n;
  n.name = gltf::safe_name(rec.name);
  if (n.name.empty()) n.name = "ROBJ";
  n.extras.pos = static_cast<std::uint32_t>(rec.pos);
  n.extras.code = rec.code;
  n.extras.row = row;
  const int id = static_cast<int>(model_.nodes.size());
  model_.nodes.push_back(std::move(n));
  model_.nodes[static_cast<std::size_t>(parent)].children.push_back(id);
  row_node_[static_cast<std::size_t>(row)] = id;
  owner_ = id;
}

int GltfBackend::collision_mesh(int owner) {
  if (collision_of_node_.size() < model_.nodes.size()) {
    collision_of_node_.resize(model_.nodes.size(), -1);
  }
  int& m = collision_of_node_[static_cast<std::size_t>(owner)];
  if (m >= 0) return m;
  const std::string name =
      (owner == 0 ? std::string("ROBJ") : model_.nodes[static_cast<std::size_t>(owner)].name) +
      "-colonly";
  m = static_cast<int>(model_.meshes.size());
  model_.meshes.push_back({name, {}, {}});
  add_node_of(owner, group(collision_group_, "collision"), name, m);
  return m;
}

// The primitives of a mesh block: its visible triangle blocks and its one-triangle
// (collision) blocks, the triangles outside the block left out and counted.
struct GltfBackend::BlockPrimitives {
  std::vector<Primitive> visible, collision;
  unsigned outside_visible = 0, outside_collision = 0;
  // The blocks whose indices are written beside the vertices, by their place in
  // visible or collision.
  std::vector<std::pair<const TriangleBlock*, std::size_t>> later_visible, later_collision;
};

GltfBackend::BlockPrimitives GltfBackend::primitives(const MeshBlock& b, int set, int materials_read) {
  BlockPrimitives bp;
  for (const TriangleBlock& t : b.triangle_blocks) {
    if (!t.whole) continue;
    // Material numbers count the records read from 1; 0 and numbers past them
    // leave the format's default material.
    const int m = static_cast<int>(t.material());
    const int material = m >= 1 && m <= materials_read ? m - 1 : -1;
    const bool single = t.count == 1;
    Primitive p = primitive(model_.arena, t, b.held, set, material,
                            single ? bp.outside_collision : bp.outside_visible);
    if (p.indices.empty()) continue;  // nothing kept
    std::vector<Primitive>& into = single ? bp.collision : bp.visible;
    // A block with no triangle outside gets its indices beside the vertices.
    if (t.outside_count == 0) (single ? bp.later_collision : bp.later_visible).emplace_back(&t, into.size());
    into.push_back(std::move(p));
  }
  return bp;
}

// Level 0 of a run is the mesh of the object's own node; level 0 of a block of the
// scene's root, or of a second run of the object, gets a node of its own under it.
// Lower levels go to the group of lower levels in scene 1.
void GltfBackend::add_visible_mesh(const MeshBlock& b, std::vector<Primitive> visible,
                                   gltf::MeshExtras counts) {
  const int owner = owner_;
  const int m = static_cast<int>(model_.meshes.size());
  gltf::Node& holder = model_.nodes[static_cast<std::size_t>(owner)];
  std::string name;
  if (b.level == 0 && owner != 0 && holder.mesh < 0) {
    holder.mesh = m;
    holder.extras.mesh_pos = static_cast<std::uint32_t>(b.pos);
    name = holder.name;
  } else if (b.level == 0) {
    gltf::Node n;
    n.name = owner == 0 ? std::string("ROBJ") : holder.name;
    n.mesh = m;
    n.extras.mesh_pos = static_cast<std::uint32_t>(b.pos);
    n.extras.lod = 0;
    name = n.name;
    const int id = static_cast<int>(model_.nodes.size());
    model_.nodes.push_back(std::move(n));
    model_.nodes[static_cast<std::size_t>(owner)].children.push_back(id);
  } else {
    name = (owner == 0 ? std::string("ROBJ") : holder.name) + "-lod" + std::to_string(b.level);
    const int id = add_node_of(owner, group(levels_group_, "lower levels"), name, m);
    gltf::Node& n = model_.nodes[static_cast<std::size_t>(id)];
    n.extras.mesh_pos = static_cast<std::uint32_t>(b.pos);
    n.extras.lod = b.level;
  }
  model_.meshes.push_back({name, std::move(visible), std::move(counts)});
}

// The one step from a mesh block to the model. A block the file ends inside gives
// what it holds: its triangle blocks read whole.
void GltfBackend::mesh_block(Context& cx, const MeshBlock& b) {
  if (b.dropped || b.held == 0) return;
  const int set = static_cast<int>(model_.vertex_sets.size());
  BlockPrimitives bp = primitives(b, set, cx.materials.read);
  if (bp.visible.empty() && bp.collision.empty()) return;
  std::vector<std::pair<const TriangleBlock*, Primitive*>> pending;
  for (const auto& [t, k] : bp.later_visible) pending.emplace_back(t, &bp.visible[k]);
  for (const auto& [t, k] : bp.later_collision) pending.emplace_back(t, &bp.collision[k]);
  unsigned bad_positions = 0, bad_texcoords = 0;
  model_.vertex_sets.push_back(vertex_set(cx.pool, model_.arena, b, pending, bad_positions, bad_texcoords));
  // Normals fall back on the faces of the visible mesh, then on the collision ones.
  NormalSource& ns = normal_sources_.emplace_back();
  ns.pm = b.placement;
  ns.faces = bp.visible;
  ns.faces.insert(ns.faces.end(), bp.collision.begin(), bp.collision.end());

  if (!bp.visible.empty()) {
    gltf::MeshExtras counts;
    counts.mesh_pos = static_cast<std::uint32_t>(b.pos);
    counts.faces_outside_block = bp.outside_visible;
    counts.nonfinite_positions = bad_positions;
    counts.nonfinite_texcoords = bad_texcoords;
    add_visible_mesh(b, std::move(bp.visible), std::move(counts));
  }
  if (!bp.collision.empty()) {
    gltf::Mesh& cm = model_.meshes[static_cast<std::size_t>(collision_mesh(owner_))];
    cm.extras.faces_outside_block = cm.extras.faces_outside_block.value_or(0) + bp.outside_collision;
    // The primitives of an object's collision mesh may come from several mesh
    // blocks: each primitive's block, so that its vertices can be traced back.
    for (Primitive& p : bp.collision) {
      cm.extras.primitive_mesh_pos.push_back(static_cast<std::uint32_t>(b.pos));
      cm.primitives.push_back(std::move(p));
    }
  }
}

std::vector<int> GltfBackend::fill_materials(const MaterialTable& materials) {
  std::vector<int> first_row;
  for (int i = 0; i < materials.read; ++i) {
    const MaterialRow& row = materials.rows[i];
    gltf::Material m;
    // Unique to the scene: engines that keep materials by name (Godot) keep one
    // scene's apart from another's.
    char name[40] = "drxmat";
    char* end = fmt_dec(name + 6, i, 2, true);
    *end++ = '-';
    end = fmt_hex(end, static_cast<std::uint32_t>(model_.scene->xxh3 >> 32), 8);
    m.name.assign(name, end);
    m.number = i + 1;
    // The diffuse colour; the format's factors lie in [0, 1].
    for (int c = 0; c < 3; ++c) {
      const float v = row.colours[3 + c];
      m.base_color[c] = v >= 0 ? (v <= 1 ? v : 1) : 0;
    }
    if (row.usable) {
      const std::string uri = gltf::uri_of(row.blank_free);
      for (std::size_t k = 0; k < model_.images.size() && m.image < 0; ++k) {
        if (model_.images[k].uri == uri) m.image = static_cast<int>(k);
      }
      if (m.image < 0) {
        m.image = static_cast<int>(model_.images.size());
        model_.images.push_back({uri, {}, {}});
        first_row.push_back(i);
      }
    }
    model_.materials.push_back(std::move(m));
  }
  return first_row;
}

namespace {

// The largest texture file read: a 32-bit image of the decoder's largest sides and
// room for its headers and palette. With the pixels and the PNG of each texture
// being converted, it bounds the memory of the pool's textures at once.
constexpr std::size_t kMaxTextureFile =
    std::size_t{image::kMaxSide} * image::kMaxSide * 4 + (std::size_t{1} << 20);

// A thread's file bytes and pixels of more than this are given back after a texture.
constexpr std::size_t kKept = std::size_t{8} << 20;

// The texture of `row` found in the folder, decoded and encoded as PNG into
// `image`; else the message that says why not, `image` left as it is.
std::string embed(const TextureFolder& folder, const MaterialRow& row, gltf::Image& image) {
  const std::string texture = std::string("texture ") + row.texture;
  const std::string* entry = folder.find(row.texture, row.blank_free);
  if (!entry) return texture + " not found in " + folder.shown;
  const std::string where = texture + " in " + folder.shown + ": ";
  // Memory that runs out for one texture costs that texture alone: the geometry
  // is whole, and the file is still written. The file's bytes stay with the
  // thread for its next texture, unless they were many.
  thread_local TextureFolder::Bytes bytes;
  thread_local std::vector<std::uint8_t> pixels;
  struct Release {
    ~Release() {
      if (bytes.capacity() > kKept) TextureFolder::Bytes().swap(bytes);
      if (pixels.capacity() > kKept) std::vector<std::uint8_t>().swap(pixels);
    }
  } release;
  try {
    image::Head head;
    const auto check = [&](const std::uint8_t* data, std::size_t size) {
      head = image::read_head(data, size, *entry);
      return head.error.empty();
    };
    switch (folder.read(*entry, kMaxTextureFile, image::kHeadBytes, check, bytes)) {
      case TextureFolder::Read::kOk:
        break;
      case TextureFolder::Read::kCannotRead:
        return where + "the file cannot be read";
      case TextureFolder::Read::kNotRegular:
        return where + "not a regular file";
      case TextureFolder::Read::kTooLarge:
        return where + "the file is too large for a texture";
      case TextureFolder::Read::kRefused:
        return where + head.error;
    }
    image::Decoded d = image::decode(head.kind, bytes.data(), bytes.size(), std::move(pixels));
    if (!d.ok()) return where + d.error;
    image.png = image::encode_png(d.width, d.height, d.rgba.data());
    image.blend = image::alpha_varies(d);
    pixels = std::move(d.rgba);
    if (image.png.empty()) return where + "no memory for its PNG";
    image.name = gltf::safe_name(row.blank_free);
  } catch (const std::bad_alloc&) {
    return where + "no memory for it";
  }
  return {};
}

}  // namespace

void GltfBackend::embed_textures(Context& cx, const std::vector<int>& first_row) {
  const std::size_t n = model_.images.size();
  std::vector<std::string> problems(n);
  cx.pool.for_each(static_cast<unsigned>(n), [&](unsigned i) {
    problems[i] = embed(*cx.settings.textures, cx.materials.rows[first_row[i]], model_.images[i]);
  });
  // A texture not embedded keeps its URI; the messages come in the images' order
  // whatever order the pool took them in.
  for (const std::string& p : problems) {
    if (!p.empty()) error_line(cx.errors, cx.settings.build.program, p);
  }
  // The same picture under two names, or one file found by two, is one image.
  std::vector<int> kept(n);
  std::vector<gltf::Image> images;
  for (std::size_t i = 0; i < n; ++i) {
    gltf::Image& image = model_.images[i];
    kept[i] = static_cast<int>(images.size());
    for (std::size_t k = 0; k < images.size() && !image.png.empty(); ++k) {
      if (images[k].png == image.png) {
        kept[i] = static_cast<int>(k);
        break;
      }
    }
    if (kept[i] == static_cast<int>(images.size())) images.push_back(std::move(image));
  }
  model_.images = std::move(images);
  for (gltf::Material& m : model_.materials) {
    if (m.image < 0) continue;
    m.image = kept[static_cast<std::size_t>(m.image)];
    m.blend = model_.images[static_cast<std::size_t>(m.image)].blend;
  }
}

void GltfBackend::place_normals(std::size_t set, std::size_t begin, std::size_t end,
                                std::vector<std::uint32_t>& missing) {
  const NormalSource& src = normal_sources_[set];
  float* nor = model_.vertex_sets[set].normals.data();
  for (std::size_t i = begin; i < end; ++i) {
    float nv[3];
    src.pm.normal(nor + 3 * i, nv);
    if (!gltf::normalise(nv)) missing.push_back(static_cast<std::uint32_t>(i));
    std::memcpy(nor + 3 * i, nv, sizeof nv);
  }
}

bool GltfBackend::write_binary(Context& cx, Sink& out) { return complete(cx, write_file_ ? &out : nullptr); }

bool GltfBackend::complete(Context& cx, Sink* out) {
  const Settings& settings = cx.settings;
  std::string scene = settings.scene4ds.substr(0, settings.scene4ds.find('\0'));
  const std::size_t slash = scene.find_last_of("/\\");
  if (slash != std::string::npos) scene.erase(0, slash + 1);
  model_.nodes[0].name = scene.empty() ? "scene" : gltf::safe_name(scene.c_str());
  const std::string& root = model_.nodes[0].name;
  if (model_.scenes.size() > 1) model_.scenes[1].name = root + " lower levels and collision";
  if (levels_group_ >= 0) model_.nodes[static_cast<std::size_t>(levels_group_)].name = root + " lower levels-noimp";
  if (collision_group_ >= 0) model_.nodes[static_cast<std::size_t>(collision_group_)].name = root + " collision";
  // One pass over the file; XXH3 reads it at memory speed.
  model_.scene = gltf::SceneIdentity{settings.scene_size, settings.scene_size == 0 ? XXH3_64bits(nullptr, 0)
                                                                                  : XXH3_64bits(settings.scene_data, settings.scene_size)};
  for (const gltf::Scene& s : model_.scenes) {
    for (const int n : s.nodes) model_.nodes[static_cast<std::size_t>(n)].extras.scene = true;
  }
  char version[32];
  model_.generator = std::string(settings.build.program) + ' ' +
                     std::string(version, fmt_fixed(version, settings.build.version, 2, sizeof version - 1));
  const std::vector<int> first_row = fill_materials(cx.materials);
  if (settings.textures) embed_textures(cx, first_row);
  // The normals of every vertex set in chunks on the pool, the sets in the file's
  // order; the chunk that ends a set gives its missing normals, in vertex order,
  // from its faces. Meanwhile a thread of its own writes the file, each set's
  // normals once they are final, so that nothing waits for the last set to start
  // the output.
  struct SetChunk {
    std::size_t set;
    Chunk items;
  };
  const std::size_t sets = model_.vertex_sets.size();
  std::vector<SetChunk> chunks;
  for (std::size_t set = 0; set < sets; ++set) {
    const std::size_t n = model_.vertex_sets[set].count();
    for (unsigned c = 0; c < chunk_count(n); ++c) chunks.push_back({set, chunk_of(c, n)});
  }
  std::vector<std::vector<std::uint32_t>> missing(chunks.size());
  Gate gate(sets);
  std::vector<std::size_t> first_chunk(sets + 1, chunks.size());
  for (std::size_t c = chunks.size(); c-- > 0;) first_chunk[chunks[c].set] = c;
  for (std::size_t set = 0; set < sets; ++set) {
    gate.left[set].store(static_cast<unsigned>(chunk_count(model_.vertex_sets[set].count())));
    if (gate.left[set].load() == 0) gate.open(set);
  }
  auto place = [&](unsigned c) {
    const std::size_t set = chunks[c].set;
    place_normals(set, chunks[c].items.begin, chunks[c].items.end, missing[c]);
    // The set's last chunk sees every chunk's normals and missing list.
    if (gate.left[set].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::vector<std::uint32_t> in_set;
    for (std::size_t k = first_chunk[set]; k < chunks.size() && chunks[k].set == set; ++k) {
      in_set.insert(in_set.end(), missing[k].begin(), missing[k].end());
    }
    if (!in_set.empty()) fill_missing_normals(model_.vertex_sets[set], in_set, normal_sources_[set].faces);
    gate.open(set);
  };
  // A small scene is written once its normals are placed: a thread would cost more
  // than it saves. So is any scene where no thread can be started.
  bool written = false;
  std::thread writer;
  try {
    if (out != nullptr && chunks.size() >= kStreamedFrom) {
      writer = std::thread([&] { written = gltf::write_glb(model_, *out, &gate); });
    }
  } catch (const std::system_error&) {
  }
  if (!writer.joinable()) {
    cx.pool.for_each(static_cast<unsigned>(chunks.size()), place);
    return out == nullptr || gltf::write_glb(model_, *out);
  }
  try {
    cx.pool.for_each(static_cast<unsigned>(chunks.size()), place);
  } catch (...) {
    gate.fail();
    writer.join();
    throw;
  }
  writer.join();
  return written;
}

}  // namespace drx

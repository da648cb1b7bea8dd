// The GLB container: header ("glTF", version 2, total length), the JSON chunk and
// the BIN chunk. Every vertex set takes three buffer views (positions, normals,
// texture coordinates) and every primitive one (its indices), each with an accessor
// of the same number; every embedded image one after those, without an accessor.
// Each view starts on a 4-byte boundary.
#include "glb_writer.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace drx::gltf {

static_assert(std::endian::native == std::endian::little,
              "the BIN chunk is written from the model's arrays as they lie in memory");

namespace {

constexpr std::uint32_t kFloat = 5126, kUnsignedShort = 5123, kUnsignedInt = 5125;
constexpr std::uint32_t kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr int kTriangles = 4;

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct View {
  const void* data;
  std::size_t offset, length;
};

// The views of the geometry, each with its accessor: those of the vertex sets and
// of the primitives.
std::size_t geometry_views(const Model& m) {
  std::size_t n = 3 * m.vertex_sets.size();
  for (const Mesh& mesh : m.meshes) n += mesh.primitives.size();
  return n;
}

// The BIN chunk's buffer views in order: for vertex set s, views 3s to 3s + 2; then
// one view per primitive, meshes in order; then one per embedded image, so that the
// geometry lies where it lies without them.
std::vector<View> layout(const Model& m, std::size_t& total) {
  std::vector<View> views;
  std::size_t at = 0;
  auto add = [&](const void* data, std::size_t length) {
    at = align4(at);
    views.push_back({data, at, length});
    at += length;
  };
  for (const VertexSet& v : m.vertex_sets) {
    add(v.positions.data(), v.positions.size() * 4);
    add(v.normals.data(), v.normals.size() * 4);
    add(v.texcoords.data(), v.texcoords.size() * 4);
  }
  for (const Mesh& mesh : m.meshes) {
    for (const Primitive& p : mesh.primitives) add(p.indices.data(), p.indices.size());
  }
  for (const Image& image : m.images) {
    if (!image.png.empty()) add(image.png.data(), image.png.size());
  }
  total = at;
  return views;
}

class Json {
 public:
  std::string s;
  void raw(std::string_view t) { s += t; }
  void key(const char* k) {
    comma();
    s += '"';
    s += k;
    s += "\":";
    fresh_ = true;
  }
  void open(char c) {
    comma();
    s += c;
    fresh_ = true;
  }
  void close(char c) {
    s += c;
    fresh_ = false;
  }
  void num(std::uint64_t v) {
    comma();
    s += std::to_string(v);
    fresh_ = false;
  }
  void num(int v) {
    comma();
    s += std::to_string(v);
    fresh_ = false;
  }
  void flt(float v) {
    comma();
    s += json_float(v);
    fresh_ = false;
  }
  void str(const std::string& v) {
    comma();
    s += json_string(v);
    fresh_ = false;
  }
  void value(const std::string& json) {
    comma();
    s += json;
    fresh_ = false;
  }

 private:
  void comma() {
    if (!fresh_) s += ',';
    fresh_ = false;
  }
  bool fresh_ = true;
};

// A JSON string "0x..." of v in at least `digits` hex digits.
std::string hex_string(std::uint32_t v, int digits) {
  char b[24] = "\"0x";
  char* end = fmt_hex(b + 3, v, digits);
  *end++ = '"';
  return std::string(b, end);
}

// "scene": {"size": ..., "xxh3": "..."}, the hash in 16 lowercase hex digits.
void scene_identity(Json& j, const SceneIdentity& id) {
  j.key("scene");
  j.open('{');
  j.key("size");
  j.num(id.size);
  j.key("xxh3");
  char b[20] = "\"";
  char* end = fmt_hex(b + 1, static_cast<std::uint32_t>(id.xxh3 >> 32), 8);
  end = fmt_hex(end, static_cast<std::uint32_t>(id.xxh3), 8);
  *end++ = '"';
  j.value(std::string(b, end));
  j.close('}');
}

// "extras": {"dravexls": {...}} around what `body` writes; nothing when it has
// nothing to write.
template <typename F>
void extras(Json& j, bool any, F body) {
  if (!any) return;
  j.key("extras");
  j.open('{');
  j.key("dravexls");
  j.open('{');
  body();
  j.close('}');
  j.close('}');
}

void node_extras(Json& j, const NodeExtras& e, const Model& m) {
  const bool scene = e.scene && m.scene;
  const bool any = e.pos || e.code || e.row || e.mesh_pos || e.lod || e.object_pos || !e.group.empty() || scene;
  extras(j, any, [&] {
    if (e.pos) (j.key("pos"), j.value(hex_string(*e.pos, 8)));
    if (e.code) (j.key("code"), j.value(hex_string(*e.code, 6)));
    if (e.row) (j.key("row"), j.num(*e.row));
    if (e.mesh_pos) (j.key("mesh_pos"), j.value(hex_string(*e.mesh_pos, 8)));
    if (e.lod) (j.key("lod"), j.num(*e.lod));
    if (e.object_pos) (j.key("object_pos"), j.value(hex_string(*e.object_pos, 8)));
    if (!e.group.empty()) (j.key("group"), j.str(e.group));
    if (scene) scene_identity(j, *m.scene);
  });
}

void mesh_extras(Json& j, const MeshExtras& e) {
  const bool any = e.mesh_pos || e.faces_outside_block || e.nonfinite_positions || e.nonfinite_texcoords ||
                   !e.primitive_mesh_pos.empty();
  extras(j, any, [&] {
    if (e.mesh_pos) (j.key("mesh_pos"), j.value(hex_string(*e.mesh_pos, 8)));
    if (e.faces_outside_block) (j.key("faces_outside_block"), j.num(static_cast<std::uint64_t>(*e.faces_outside_block)));
    if (e.nonfinite_positions) (j.key("nonfinite_positions"), j.num(static_cast<std::uint64_t>(*e.nonfinite_positions)));
    if (e.nonfinite_texcoords) (j.key("nonfinite_texcoords"), j.num(static_cast<std::uint64_t>(*e.nonfinite_texcoords)));
    if (!e.primitive_mesh_pos.empty()) {
      j.key("primitive_mesh_pos");
      j.open('[');
      for (const std::uint32_t pos : e.primitive_mesh_pos) j.value(hex_string(pos, 8));
      j.close(']');
    }
  });
}

void floats(Json& j, const char* k, const float* v, int n) {
  j.key(k);
  j.open('[');
  for (int i = 0; i < n; ++i) j.flt(v[i]);
  j.close(']');
}

void indices(Json& j, const char* k, const std::vector<int>& v) {
  j.key(k);
  j.open('[');
  for (int i : v) j.num(i);
  j.close(']');
}

}  // namespace

std::string json_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      r += "\\u00";
      r += kHex[c >> 4];
      r += kHex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + '"';
}

std::string json_float(float v) {
  char b[40];
  const auto res = std::to_chars(b, b + sizeof b, static_cast<double>(v));
  return std::string(b, res.ptr);
}

namespace {

// "asset" and the scenes with their root nodes, scene 0 the default.
void asset_and_scene(Json& j, const Model& m) {
  j.key("asset");
  j.open('{');
  j.key("version");
  j.str("2.0");
  j.key("generator");
  j.str(m.generator);
  if (m.scene) extras(j, true, [&] { scene_identity(j, *m.scene); });
  j.close('}');
  j.key("scene");
  j.num(0);
  j.key("scenes");
  j.open('[');
  for (const Scene& scene : m.scenes) {
    j.open('{');
    if (!scene.name.empty()) {
      j.key("name");
      j.str(scene.name);
    }
    indices(j, "nodes", scene.nodes);
    j.close('}');
  }
  j.close(']');
}

void nodes(Json& j, const Model& m) {
  if (m.nodes.empty()) return;
  j.key("nodes");
  j.open('[');
  for (const Node& n : m.nodes) {
    j.open('{');
    j.key("name");
    j.str(n.name);
    if (n.mesh >= 0) {
      j.key("mesh");
      j.num(n.mesh);
    }
    if (!n.children.empty()) indices(j, "children", n.children);
    node_extras(j, n.extras, m);
    j.close('}');
  }
  j.close(']');
}

// A primitive's attributes are the accessors of its vertex set; its indices take
// the accessors after those of all vertex sets, one per primitive in order.
void meshes(Json& j, const Model& m) {
  if (m.meshes.empty()) return;
  int accessor = 3 * static_cast<int>(m.vertex_sets.size());
  j.key("meshes");
  j.open('[');
  for (const Mesh& mesh : m.meshes) {
    j.open('{');
    j.key("name");
    j.str(mesh.name);
    j.key("primitives");
    j.open('[');
    for (const Primitive& p : mesh.primitives) {
      j.open('{');
      j.key("attributes");
      j.open('{');
      j.key("POSITION");
      j.num(3 * p.vertex_set);
      j.key("NORMAL");
      j.num(3 * p.vertex_set + 1);
      j.key("TEXCOORD_0");
      j.num(3 * p.vertex_set + 2);
      j.close('}');
      j.key("indices");
      j.num(accessor++);
      if (p.material >= 0) {
        j.key("material");
        j.num(p.material);
      }
      j.key("mode");
      j.num(kTriangles);
      j.close('}');
    }
    j.close(']');
    mesh_extras(j, mesh.extras);
    j.close('}');
  }
  j.close(']');
}

void materials(Json& j, const Model& m) {
  if (m.materials.empty()) return;
  j.key("materials");
  j.open('[');
  for (const Material& mat : m.materials) {
    j.open('{');
    j.key("name");
    j.str(mat.name);
    j.key("pbrMetallicRoughness");
    j.open('{');
    floats(j, "baseColorFactor", mat.base_color, 4);
    j.key("metallicFactor");
    j.num(0);
    j.key("roughnessFactor");
    j.num(1);
    if (mat.image >= 0) {
      // Texture i shows image i.
      j.key("baseColorTexture");
      j.open('{');
      j.key("index");
      j.num(mat.image);
      j.close('}');
    }
    j.close('}');
    extras(j, mat.number != 0, [&] { (j.key("material"), j.num(mat.number)); });
    j.close('}');
  }
  j.close(']');
}

// One texture per image, texture i showing image i.
void textures_and_images(Json& j, const Model& m) {
  if (m.images.empty()) return;
  j.key("textures");
  j.open('[');
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    j.open('{');
    j.key("source");
    j.num(static_cast<std::uint64_t>(i));
    j.close('}');
  }
  j.close(']');
  j.key("images");
  j.open('[');
  std::size_t view = geometry_views(m);
  for (const Image& image : m.images) {
    j.open('{');
    if (image.png.empty()) {
      j.key("uri");
      j.str(image.uri);
    } else {
      j.key("name");
      j.str(image.name);
      j.key("bufferView");
      j.num(static_cast<std::uint64_t>(view++));
      j.key("mimeType");
      j.str("image/png");
    }
    j.close('}');
  }
  j.close(']');
}

// Accessor i reads buffer view i: those of the vertex sets, then the primitives'.
void accessors(Json& j, const Model& m) {
  j.key("accessors");
  j.open('[');
  auto accessor_head = [&](std::size_t view, std::uint32_t component, std::size_t count,
                           const char* type) {
    j.open('{');
    j.key("bufferView");
    j.num(static_cast<std::uint64_t>(view));
    j.key("componentType");
    j.num(std::uint64_t{component});
    j.key("count");
    j.num(static_cast<std::uint64_t>(count));
    j.key("type");
    j.str(type);
  };
  std::size_t view = 0;
  for (const VertexSet& v : m.vertex_sets) {
    accessor_head(view++, kFloat, v.count(), "VEC3");
    floats(j, "min", v.min, 3);
    floats(j, "max", v.max, 3);
    j.close('}');
    accessor_head(view++, kFloat, v.count(), "VEC3");
    j.close('}');
    accessor_head(view++, kFloat, v.count(), "VEC2");
    j.close('}');
  }
  for (const Mesh& mesh : m.meshes) {
    for (const Primitive& p : mesh.primitives) {
      accessor_head(view++, p.wide ? kUnsignedInt : kUnsignedShort, p.index_count(), "SCALAR");
      j.close('}');
    }
  }
  j.close(']');
}

// "bufferViews" of the layout and the one buffer, the BIN chunk.
void buffer_views(Json& j, const Model& m, const std::vector<View>& views, std::size_t total) {
  j.key("bufferViews");
  j.open('[');
  const std::size_t vertex_views = 3 * m.vertex_sets.size();
  const std::size_t geometry = geometry_views(m);
  for (std::size_t i = 0; i < views.size(); ++i) {
    j.open('{');
    j.key("buffer");
    j.num(0);
    j.key("byteOffset");
    j.num(static_cast<std::uint64_t>(views[i].offset));
    j.key("byteLength");
    j.num(static_cast<std::uint64_t>(views[i].length));
    // An image's view is read by no accessor: it has no target.
    if (i < geometry) {
      j.key("target");
      j.num(std::uint64_t{i < vertex_views ? kArrayBuffer : kElementArrayBuffer});
    }
    j.close('}');
  }
  j.close(']');
  j.key("buffers");
  j.open('[');
  j.open('{');
  j.key("byteLength");
  j.num(static_cast<std::uint64_t>(total));
  j.close('}');
  j.close(']');
}

}  // namespace

// The top-level members always in this order, so that a model gives the same bytes
// every time; an empty array is left out: accessors when there is no geometry,
// buffer views and buffers when there is neither geometry nor an embedded image.
std::string model_json(const Model& m) {
  std::size_t total = 0;
  const std::vector<View> views = layout(m, total);
  Json j;
  j.open('{');
  asset_and_scene(j, m);
  nodes(j, m);
  meshes(j, m);
  materials(j, m);
  textures_and_images(j, m);
  if (!views.empty()) {
    if (geometry_views(m) > 0) accessors(j, m);
    buffer_views(j, m, views, total);
  }
  j.close('}');
  return std::move(j.s);
}

namespace {

// Gathers small pieces into writes of about 1 MiB; large pieces go out from where
// they lie.
class Chunked {
 public:
  explicit Chunked(Sink& out) : out_(out) { buf_.reserve(kCap); }
  void put(const void* data, std::size_t n) {
    if (!ok_) return;
    if (n >= kCap / 4) {
      flush();
      ok_ = ok_ && out_.write(static_cast<const char*>(data), n);
      return;
    }
    if (buf_.size() + n > kCap) flush();
    buf_.append(static_cast<const char*>(data), n);
  }
  void zeros(std::size_t n) {
    static const char kZeros[4] = {};
    put(kZeros, n);
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kCap = 1 << 20;
  void flush() {
    if (ok_ && !buf_.empty()) ok_ = out_.write(buf_.data(), buf_.size());
    buf_.clear();
  }
  Sink& out_;
  std::string buf_;
  bool ok_ = true;
};

void put_u32(std::string& s, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  s.append(b, 4);
}

}  // namespace

bool write_glb(const Model& m, Sink& out) {
  std::size_t total = 0;
  const std::vector<View> views = layout(m, total);
  std::string json = model_json(m);
  json.append(align4(json.size()) - json.size(), ' ');
  const std::size_t bin = align4(total);
  const std::size_t length = 12 + 8 + json.size() + (bin ? 8 + bin : 0);

  std::string head;
  put_u32(head, 0x46546c67);  // "glTF"
  put_u32(head, 2);
  put_u32(head, static_cast<std::uint32_t>(length));
  put_u32(head, static_cast<std::uint32_t>(json.size()));
  put_u32(head, 0x4e4f534a);  // "JSON"
  Chunked w(out);
  w.put(head.data(), head.size());
  w.put(json.data(), json.size());
  if (bin) {
    head.clear();
    put_u32(head, static_cast<std::uint32_t>(bin));
    put_u32(head, 0x004e4942);  // "BIN"
    w.put(head.data(), head.size());
    std::size_t at = 0;
    for (const View& v : views) {
      w.zeros(v.offset - at);
      w.put(v.data, v.length);
      at = v.offset + v.length;
    }
    w.zeros(bin - at);
  }
  return w.finish();
}

}  // namespace drx::gltf

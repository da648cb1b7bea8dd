// The scene as a binary glTF 2.0 file holds it: nodes, meshes of primitives over
// the vertices of one mesh block each, materials and images. The back end fills it
// from the reader, the GLB writer serialises it; neither looks at the other's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../reader/backend.h"

namespace drx::gltf {

// The scene file a GLB was made from: its length and the XXH3-64 (seed 0) of its
// bytes, so that a GLB brought back is checked against the scene it came from.
struct SceneIdentity {
  std::uint64_t size = 0;
  std::uint64_t xxh3 = 0;
};

// What a node carries under "extras": {"dravexls": {...}}: the scene positions it
// stands for. Each member that is set is written, in this order.
struct NodeExtras {
  std::optional<std::uint32_t> pos;   // its node record
  std::optional<std::uint32_t> code;  // the record's code, six hex digits
  std::optional<int> row;             // its row of the transform table
  std::optional<std::uint32_t> mesh_pos;    // the mesh block its mesh holds
  std::optional<int> lod;                   // that block's level of detail
  std::optional<std::uint32_t> object_pos;  // the node record of the block's object
  std::string group;                        // a group node of scene 1: its kind
  bool scene = false;  // a root node: it carries the scene identity
};

// What a mesh carries: the block its vertices come from (a collision mesh: each
// primitive's block) and the counts of what could not be written.
struct MeshExtras {
  std::optional<std::uint32_t> mesh_pos;
  std::optional<unsigned> faces_outside_block;
  std::optional<unsigned> nonfinite_positions;
  std::optional<unsigned> nonfinite_texcoords;
  std::vector<std::uint32_t> primitive_mesh_pos;
};

// Where the model's arrays live: large blocks of address space taken in turn. The
// BIN chunk's data is most of what a large scene's run writes, and making its
// pages present, and freeing them, in huge pages rather than one small page at a
// time is a good part of the run. The pages become present as the pool's tasks
// first write them, on all of the pool's threads at once.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* take(std::size_t bytes) {
    bytes = (bytes + 15) & ~std::size_t{15};
    if (blocks_.empty() || bytes > blocks_.back()->size() - used_) {
      auto block = std::make_unique<platform::BulkMemory>();
      if (!block->reserve(bytes > kBlock ? bytes : kBlock)) throw std::bad_alloc();
      blocks_.push_back(std::move(block));
      used_ = 0;
    }
    void* p = blocks_.back()->data() + used_;
    used_ += bytes;
    return p;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{16} << 20;

  std::vector<std::unique_ptr<platform::BulkMemory>> blocks_;
  std::size_t used_ = 0;
};

// An array filled once after it is taken from the arena, not zeroed first as a
// vector's would be.
template <typename T>
class Array {
 public:
  void allocate(Arena& arena, std::size_t n) {
    data_ = static_cast<T*>(arena.take(n * sizeof(T)));
    size_ = n;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// The vertices of one mesh block as the BIN chunk holds them: every value finite,
// every normal of unit length.
struct VertexSet {
  Array<float> positions;  // x, y, z a vertex
  Array<float> normals;    // x, y, z a vertex
  Array<float> texcoords;  // u, v a vertex
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  std::size_t count() const { return positions.size() / 3; }
};

// Triangles over one vertex set, as little-endian 16- or 32-bit indices.
struct Primitive {
  int vertex_set = 0;
  Array<std::uint8_t> indices;
  bool wide = false;  // 32-bit indices
  int material = -1;  // none: the format's default material
  std::size_t index_count() const { return indices.size() / (wide ? 4 : 2); }
  // Index i, read as the file holds it.
  std::uint32_t index(std::size_t i) const {
    if (wide) {
      std::uint32_t v;
      std::memcpy(&v, &indices[4 * i], 4);
      return v;
    }
    std::uint16_t v;
    std::memcpy(&v, &indices[2 * i], 2);
    return v;
  }
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
  MeshExtras extras;
};

struct Node {
  std::string name;
  int mesh = -1;
  std::vector<int> children;
  NodeExtras extras;
};

struct Material {
  std::string name;
  float base_color[4] = {1, 1, 1, 1};
  int image = -1;  // the image of its base colour texture
  // Alpha blended: its embedded texture's alpha varies. Else opaque, glTF's
  // default, which the JSON leaves unsaid.
  bool blend = false;
  // Its number as a triangle block's material field holds it (records from 1),
  // written as the extras' "material"; 0 for none.
  int number = 0;
};

// A glTF scene: its name (none for the first) and its root nodes.
struct Scene {
  std::string name;
  std::vector<int> nodes;
};

// A texture image: a file beside the GLB by its relative URI, or a PNG in the BIN
// chunk.
struct Image {
  std::string uri;
  std::string name;               // of an embedded image: the texture's name
  std::vector<std::uint8_t> png;  // empty: not embedded
  bool blend = false;             // its alpha varies
};

struct Model {
  Arena arena;  // the vertex sets' and primitives' arrays
  std::string generator;
  // Written on "asset" and on every root node that asks for it.
  std::optional<SceneIdentity> scene;
  std::vector<Node> nodes;
  // Scene 0, the default, is the picture the game draws; scene 1, when there is
  // anything for it, holds the lower levels of detail and the collision triangles.
  std::vector<Scene> scenes;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Image> images;
  std::vector<VertexSet> vertex_sets;
};

}  // namespace drx::gltf

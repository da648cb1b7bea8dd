// A binary glTF 2.0 file (GLB) read back: its nodes, meshes with their triangles
// decoded from the BIN chunk, materials, images and the dravexls extras, every
// length, offset and index checked against the file before it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gltf/gltf_model.h"

namespace drx::gltfin {

// An accessor's values: straight from the file where it holds them as they are
// wanted (tightly packed floats), else decoded once and shared by the primitives
// that use the accessor. Read like a pointer to an array: null when absent.
template <typename T>
class Values {
 public:
  Values() = default;
  Values(const T* data, std::size_t size) : data_(data), size_(size), present_(true) {}
  explicit Values(std::vector<T> owned)
      : owned_(std::make_shared<const std::vector<T>>(std::move(owned))), data_(owned_->data()),
        size_(owned_->size()), present_(true) {}
  explicit operator bool() const { return present_; }
  const Values& operator*() const { return *this; }
  const Values* operator->() const { return this; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  std::shared_ptr<const std::vector<T>> owned_;
  const T* data_ = nullptr;
  std::size_t size_ = 0;
  bool present_ = false;
};

// One primitive's triangles over its vertices.
struct Primitive {
  int material = -1;         // none: the default material
  Values<float> positions;   // x, y, z a vertex
  Values<float> normals;     // x, y, z a vertex; null without NORMAL
  Values<float> texcoords;   // u, v a vertex; null without TEXCOORD_0
  Values<double> record_index;  // _DRAVEXLS_INDEX; null without it
  Values<std::uint32_t> indices;  // three a triangle, each below the vertex count
  std::size_t vertex_count() const { return positions.size() / 3; }
  std::size_t triangle_count() const { return indices.size() / 3; }
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
  gltf::MeshExtras extras;
};

struct Node {
  std::string name;
  int mesh = -1;
  std::vector<int> children;
  // The local transform: the matrix where the node gives one, else T * R * S.
  bool has_matrix = false;
  std::array<double, 16> matrix{};  // column-major
  std::array<double, 3> translation{0, 0, 0};
  std::array<double, 4> rotation{0, 0, 0, 1};  // x, y, z, w
  std::array<double, 3> scale{1, 1, 1};
  gltf::NodeExtras extras;
  std::optional<gltf::SceneIdentity> scene;
  int parent = -1;
};

struct Material {
  std::string name;
  std::optional<int> number;  // the extras' "material"
  std::array<double, 4> base_color{1, 1, 1, 1};
  int image = -1;  // of its base colour texture
};

struct Image {
  std::string name, uri, mime;
  std::vector<std::uint8_t> bytes;  // of an image in the BIN chunk
};

struct Scene {
  std::vector<int> nodes;
};

struct Model {
  std::optional<gltf::SceneIdentity> scene;  // the asset's
  std::vector<Node> nodes;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Image> images;
  std::vector<Scene> scenes;
};

// Reads `size` bytes as a GLB into `model`; "" when it is one this program can
// take, else what is wrong, for one line of a message.
std::string read_glb(const std::uint8_t* data, std::size_t size, Model& model);

// The vertex attribute that carries a vertex's record index, matched without
// regard to letter case, as tools change it. Blender 3.4's exporter writes a
// mesh attribute in capitals behind one more '_': its "_DRAVEXLS_INDEX" comes as
// "__DRAVEXLS_INDEX", and both names are taken.
inline constexpr char kRecordIndexAttribute[] = "_DRAVEXLS_INDEX";
inline constexpr char kBlenderRecordIndexAttribute[] = "__DRAVEXLS_INDEX";

}  // namespace drx::gltfin

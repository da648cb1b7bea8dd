// The scene as a binary glTF 2.0 file holds it: nodes, meshes of primitives over
// the vertices of one mesh block each, materials and images. The back end fills it
// from the reader, the GLB writer serialises it; neither looks at the other's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace drx::gltf {

// What a node or mesh carries under "extras": {"dravexls": {key: value, ...}}.
// Values are JSON text: a number, or a string already quoted.
struct Extras {
  std::vector<std::pair<std::string, std::string>> fields;
  void add(std::string key, std::string json_value) {
    fields.emplace_back(std::move(key), std::move(json_value));
  }
};

// The vertices of one mesh block as the BIN chunk holds them: every value finite,
// every normal of unit length.
struct VertexSet {
  std::vector<float> positions;  // x, y, z a vertex
  std::vector<float> normals;    // x, y, z a vertex
  std::vector<float> texcoords;  // u, v a vertex
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  std::size_t count() const { return positions.size() / 3; }
};

// Triangles over one vertex set, as little-endian 16- or 32-bit indices.
struct Primitive {
  int vertex_set = 0;
  std::vector<std::uint8_t> indices;
  bool wide = false;  // 32-bit indices
  int material = -1;  // none: the format's default material
  std::size_t index_count() const { return indices.size() / (wide ? 4 : 2); }
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
  Extras extras;
};

struct Node {
  std::string name;
  int mesh = -1;
  std::vector<int> children;
  Extras extras;
};

struct Material {
  std::string name;
  float base_color[4] = {1, 1, 1, 1};
  int image = -1;  // the image of its base colour texture
};

struct Model {
  std::string generator;
  std::vector<Node> nodes;
  std::vector<int> roots;  // the nodes of the scene
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<std::string> images;  // relative URIs
  std::vector<VertexSet> vertex_sets;
};

}  // namespace drx::gltf

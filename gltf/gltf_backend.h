// The binary glTF back end of dravexls-gltf: the walk's node records and mesh
// blocks gathered into a glTF model, written as one GLB when the run ends.
#pragma once

#include <string>
#include <vector>

#include "../reader/backend.h"
#include "gltf_model.h"

namespace drx {

extern const Build kGltfBuild;

namespace gltf {

// A node or mesh name from a name of the scene file: bytes from 0x80 up and control
// bytes become '_', so that the name is valid UTF-8 text.
std::string safe_name(const char* name);
// A texture file name as a relative URI: every byte but letters, digits and
// "-._~" percent-encoded, bytes from 0x80 up as the UTF-8 of their Latin-1 letter.
std::string uri_of(const char* name);
// (x, y, z) scaled to unit length in double precision; false for a zero or
// non-finite vector, which is left as it is.
bool normalise(float v[3]);

}  // namespace gltf

class GltfBackend final : public OutputBackend {
 public:
  // write_file false: the model is completed at the end of the walk, and no file
  // is written (for a program that compares a GLB with the scene).
  explicit GltfBackend(bool write_file = true);
  void node_read(Context& cx, const NodeRecord& node) override;
  void mesh_block(Context& cx, const MeshBlock& b) override;
  bool write_binary(Context& cx, Sink& out) override;

  // The model as it stands; complete once write_binary has run.
  const gltf::Model& model() const { return model_; }

 private:
  // The materials, the scene identity and the placed normals, once the walk ended.
  void complete(Context& cx);
  int collision_mesh(int owner);
  int group(int& id, const char* kind);
  int add_node_of(int owner, int parent, std::string name, int mesh);
  struct BlockPrimitives;
  BlockPrimitives primitives(const MeshBlock& b, int set, int materials_read);
  void add_visible_mesh(const MeshBlock& b, std::vector<gltf::Primitive> visible, gltf::MeshExtras counts);
  // The materials and their images by URI; the first material row of each image.
  std::vector<int> fill_materials(const MaterialTable& materials);
  // Each image's texture from the `--textures` folder, as PNG; identical pictures
  // become one image.
  void embed_textures(Context& cx, const std::vector<int>& first_row);

  // What the normals of a vertex set are placed from once the walk has ended (the
  // stored normals wait in the set's own array): the block's placement, and the
  // faces its missing normals fall back on.
  struct NormalSource {
    Placement pm{};
    std::vector<gltf::Primitive> faces;
  };
  void place_normals(std::size_t set, std::size_t begin, std::size_t end,
                     std::vector<std::uint32_t>& missing);

  gltf::Model model_;
  bool write_file_ = true;
  std::vector<NormalSource> normal_sources_;
  std::vector<int> row_node_;  // the node of each transform row, or -1
  std::vector<int> collision_of_node_;
  int owner_ = 0;  // the node that the next mesh blocks belong to
  int levels_group_ = -1, collision_group_ = -1;  // nodes of scene 1
};

}  // namespace drx

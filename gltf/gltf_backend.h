// The binary glTF back end of dravexls-gltf: the walk's node records and mesh
// blocks gathered into a glTF model, written as one GLB when the run ends.
#pragma once

#include <string>
#include <vector>

#include "../reader/dravexls.h"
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

// One mesh block as the reader hands it on: the placed rows it holds and its
// triangle blocks, complete ones only when the file ends inside the block.
struct TriangleBlockRef {
  const std::uint8_t* corners;  // three 16-bit corners a triangle
  unsigned count;
  std::uint8_t material;  // the material field's first byte, counted from 1
};
struct BlockRecord {
  std::size_t pos = 0;  // of the mesh block
  unsigned vertex_count = 0;  // as the block declares it
  const VertexRow* rows = nullptr;
  unsigned rows_read = 0;
  std::vector<TriangleBlockRef> triangle_blocks;
  int level = 0;  // within its level-of-detail run, 0 the highest
  bool dropped = false;  // a lower level under the kill switch
  int materials = 0;  // material records read
};

}  // namespace gltf

class GltfBackend final : public OutputBackend {
 public:
  GltfBackend();
  void node_read(Run& run, int kind, std::uint32_t code, std::size_t p) override;
  std::size_t vertex_area(Run& run, std::size_t p) override;
  void area_begin(Run& run) override;
  void area_vertices(Run& run, unsigned count, std::size_t q, const VertexRow* placed) override;
  void area_material(Run& run, const std::uint8_t* field) override;
  void area_triangles(Run& run, const std::uint8_t* tri, unsigned count, bool commented) override;
  void area_end(Run& run, int count) override;
  bool places_vertices() const override { return true; }
  bool write_binary(Run& run, Sink& out) override;

  // The model as it stands; complete once write_binary has run.
  const gltf::Model& model() const { return model_; }

 private:
  void add_block(const gltf::BlockRecord& b);
  int collision_mesh(int owner);
  void fill_materials(const Run& run);

  gltf::Model model_;
  std::vector<int> row_node_;  // the node of each transform row, or -1
  std::vector<int> collision_of_node_;
  int owner_ = 0;  // the node that the next mesh blocks belong to
  // Level-of-detail runs: the lod value of the last block and of its run's head.
  int last_lod_ = 0;
  int head_lod_ = 0;
  std::size_t next_pos_ = 0;
  std::uint8_t material_ = 0;
  gltf::BlockRecord block_;
  bool in_block_ = false;
  Pool* pool_ = nullptr;  // the conversion's helpers
};

}  // namespace drx

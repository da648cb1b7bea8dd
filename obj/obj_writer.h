// The Wavefront OBJ back end of dravexls-obj and its material library drxls.mtl.
#pragma once

#include <vector>

#include "../reader/dravexls.h"

namespace drx {

extern const Build kObjBuild;

// Vertex and face lines of large blocks, formatted on several threads: sets of
// chunks used in turn, and the ticket of the last chunk lent from each set.
struct ChunkTexts {
  static constexpr unsigned kSets = 4;
  std::vector<TextBuf> texts;
  std::uint64_t lent[kSets] = {};
  unsigned next = 0;
};

class ObjBackend final : public OutputBackend {
 public:
  void area_begin(Run& run) override;
  void area_vertex(Run& run, int index, std::size_t q, const VertexRow* placed) override;
  void area_vertices(Run& run, unsigned count, std::size_t q, const VertexRow* placed) override;
  void area_material(Run& run, const std::uint8_t* field) override;
  void area_triangle(Run& run, unsigned a, unsigned b, unsigned c) override;
  void area_triangles(Run& run, const std::uint8_t* tri, unsigned count, bool commented,
                      unsigned vertices) override;
  void area_end(Run& run, int count) override;
  bool places_vertices() const override { return true; }
  bool writes_faces() const override { return true; }
  void side_files(Run& run) override;

 private:
  ChunkTexts chunks_;
};

void write_material_library(Run& run);

}  // namespace drx

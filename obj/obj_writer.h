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
  void mesh_block(Run& run, const MeshBlock& block) override;
  void side_files(Run& run) override;

 private:
  void vertices(Run& run, const MeshBlock& block);
  void faces(Run& run, const TriangleBlock& t, bool commented);

  // The "v" lines written by earlier mesh blocks; faces are numbered from it.
  std::int32_t globvert_ = 0;
  ChunkTexts chunks_;
};

void write_material_library(Run& run);

}  // namespace drx

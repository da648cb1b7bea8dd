// The Wavefront OBJ back end of dravexls-obj and its material library drxls.mtl.
#pragma once

#include "../reader/dravexls.h"

namespace drx {

inline constexpr char kMaterialLibrary[] = "drxls.mtl";

extern const Build kObjBuild;

class ObjBackend final : public OutputBackend {
 public:
  void mesh_block(Run& run, const MeshBlock& block) override;
  void side_files(Run& run) override;

 private:
  void vertices(Run& run, const MeshBlock& block);
  void faces(Run& run, const TriangleBlock& t, bool commented, unsigned vertices);

  // The "v" lines written by earlier mesh blocks; faces are numbered from it.
  std::int32_t globvert_ = 0;
};

void write_material_library(Run& run);

}  // namespace drx

// The Wavefront OBJ back end of dravexls-obj and its material library drxls.mtl.
#pragma once

#include <string>

#include "../reader/backend.h"

namespace drx {

inline constexpr char kMaterialLibrary[] = "drxls.mtl";

extern const Build kObjBuild;

class ObjBackend final : public OutputBackend {
 public:
  void mesh_block(Context& cx, const MeshBlock& block) override;
  void side_files(Context& cx) override;

 private:
  void vertices(Context& cx, const MeshBlock& block);
  // The faces of t, their corners numbered from base.
  void faces(Context& cx, const TriangleBlock& t, long long base, bool commented,
             unsigned vertices);
};

// The text of drxls.mtl.
std::string material_library(const MaterialTable& materials);

}  // namespace drx

// The VRML 2.0 back end of dravexls-vrml: one Transform per triangle block.
#pragma once

#include <string>
#include <vector>

#include "../reader/dravexls.h"

namespace drx {

extern const Build kVrmlBuild;

class VrmlBackend final : public OutputBackend {
 public:
  void mesh_block(Run& run, const MeshBlock& block) override;

 private:
  // The three vertex lists of the current mesh block, formatted once and repeated
  // in every Transform of the block; in chunks of vertices, one after the other.
  struct ListChunk {
    TextBuf points, normals, texcoords;
  };
  std::vector<ListChunk> chunks_;
};

// this_mat as a VRML97 identifier for DEF.
std::string vrml_def_name(const char* this_mat);

}  // namespace drx

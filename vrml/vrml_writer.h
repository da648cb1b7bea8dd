// The VRML 2.0 back end of dravexls-vrml: one Transform per triangle block.
#pragma once

#include <string>
#include <vector>

#include "../reader/backend.h"

namespace drx {

extern const Build kVrmlBuild;

class VrmlBackend final : public OutputBackend {
 public:
  void mesh_block(Context& cx, const MeshBlock& block) override;

 private:
  unsigned format_lists(Context& cx, const MeshBlock& b);
  void transform(Context& cx, const MeshBlock& b, unsigned d, unsigned chunks,
                 const std::string& def);

  // The three vertex lists of the current mesh block, formatted once and repeated
  // in every Transform of the block; in chunks of vertices, one after the other.
  // `lent` is the ticket of the last of their texts lent to the output.
  struct ListChunk {
    TextBuf points, normals, texcoords;
  };
  struct ListSet {
    std::vector<ListChunk> chunks;
    std::uint64_t lent = 0;
  };
  ListSet lists_;
};

// this_mat as a VRML97 identifier for DEF.
std::string vrml_def_name(const char* this_mat);

}  // namespace drx

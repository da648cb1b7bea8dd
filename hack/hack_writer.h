// The listing back end of dravexls-hack: every transform and vertex value with its
// file position, its four bytes and its value.
#pragma once

#include "../reader/dravexls.h"

namespace drx {

extern const Build kHackBuild;

class HackBackend final : public OutputBackend {
 public:
  void node_listing(Run& run, int kind, std::size_t p) override;
  void levels_begin(Run& run, int count) override;
  void mesh_block(Run& run, const MeshBlock& block) override;
};

}  // namespace drx

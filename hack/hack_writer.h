// The listing back end of dravexls-hack: every transform and vertex value with its
// file position, its four bytes and its value.
#pragma once

#include "../reader/backend.h"

namespace drx {

extern const Build kHackBuild;

// The listing line of each of the n floats: position, bytes, value.
void float_lines(Out& out, const FloatField* f, unsigned n);

class HackBackend final : public OutputBackend {
 public:
  void node_listing(Context& cx, const NodeRecord& node) override;
  void levels_begin(Context& cx, int count) override;
  void mesh_block(Context& cx, const MeshBlock& block) override;
};

}  // namespace drx

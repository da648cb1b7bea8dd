// Listing lines of dravexls-hack. Values are shown as stored, never placed, so the
// position and bytes of each line are exactly what a patch has to change.
#include "hack_writer.h"

namespace drx {

const Build kHackBuild = {
    "dravexls-hack",
    0.38,
    71202,
    "txt",
    "This binary has been compiled to output HACK ascii files!\n",
    "",
    false,
    Revision::kObjectLevels,
    false,
};

// The number on the kind line is the node's row in the transform table (BLOX).
void HackBackend::node_listing(Run& run, int kind, std::size_t p) {
  Out& out = run.out;
  out.print(kind == 2   ? "# Group Transform %d\n"
            : kind == 3 ? "# Object Transform %d\n"
                        : "# Unknown Transform %d\n",
            run.BLOX);
  out.lit("# TRANSLATE X,Y,Z\n");
  Hprint(run, p, 3);
  out.lit("# SCALE X,Y,Z\n");
  Hprint(run, p + 12, 3);
  out.lit("# ROTATE W,X,Y,Z\n");
  Hprint(run, p + 24, 4);
}

void HackBackend::levels_begin(Run& run, int count) { run.out.print("# LODcount = %d\n", count); }

void HackBackend::level_begin(Run& run, int level, std::size_t p) {
  run.out.print("# this is current LOD: %d @ %08x\n", level, p);
}

void HackBackend::level_float(Run& run, std::size_t p) {
  run.out.print("# unknown float = %f [ %08x ]\n", run.buf.f32(p), run.buf.u32(p));
}

void HackBackend::area_vertex(Run& run, int index, std::size_t q, const VertexRow*) {
  Out& out = run.out;
  // "\n# Vertice %d\n# POSITION X,Y,Z \n"; the index is below 65536.
  static constexpr std::string_view kHead = "\n# Vertice ", kTail = "\n# POSITION X,Y,Z \n";
  char* p = out.reserve(64);
  std::memcpy(p, kHead.data(), kHead.size());
  p = fast::dec_u32(p + kHead.size(), static_cast<std::uint32_t>(index));
  std::memcpy(p, kTail.data(), kTail.size());
  out.commit(p + kTail.size());
  Hprint(run, q, 3);
  out.lit("# NORMALS NX,NY,NZ \n");
  Hprint(run, q + 12, 3);
  out.lit("# TEXCOORD U,V\n");
  Hprint(run, q + 24, 2);
}

void HackBackend::area_facelist(Run& run) {
  run.out.lit("# output of faces ommitted (nobody wants to hack them anyway)\n");
}

}  // namespace drx

// Listing lines of dravexls-hack. Values are shown as stored, never placed, so the
// position and bytes of each line are exactly what a patch has to change.
#include "hack_writer.h"

namespace drx {

const Build kHackBuild = {
    .program = "dravexls-hack",
    .version = 0.38,
    .date = 71202,
    .extension = "txt",
    .closing_usage = "This binary has been compiled to output HACK ascii files!\n",
    .opening_line = "",
    .texture_script = false,
    .revision = Revision::kObjectLevels,
};

// The number on the kind line is the node's row in the transform table (BLOX).
void HackBackend::node_listing(Run& run, int kind, std::size_t p) {
  Out& out = run.out;
  out.print("# %s Transform %d\n", kind == 2 ? "Group" : kind == 3 ? "Object" : "Unknown",
            run.walk.BLOX);
  out.lit("# TRANSLATE X,Y,Z\n");
  Hprint(run, p, 3);
  out.lit("# SCALE X,Y,Z\n");
  Hprint(run, p + 12, 3);
  out.lit("# ROTATE W,X,Y,Z\n");
  Hprint(run, p + 24, 4);
}

void HackBackend::levels_begin(Run& run, int count) { run.out.print("# LODcount = %d\n", count); }

namespace {

// The stored values of vertex i at q.
void vertex_listing(Run& run, unsigned index, std::size_t q) {
  Out& out = run.out;
  // "\n# Vertice %d\n# POSITION X,Y,Z \n"; the index is below 65536.
  static constexpr std::string_view kHead = "\n# Vertice ", kTail = "\n# POSITION X,Y,Z \n";
  char* p = out.reserve(64);
  std::memcpy(p, kHead.data(), kHead.size());
  p = fast::dec_u32(p + kHead.size(), index);
  std::memcpy(p, kTail.data(), kTail.size());
  out.commit(p + kTail.size());
  Hprint(run, q, 3);
  out.lit("# NORMALS NX,NY,NZ \n");
  Hprint(run, q + 12, 3);
  out.lit("# TEXCOORD U,V\n");
  Hprint(run, q + 24, 2);
}

}  // namespace

// The reader's lines in its one-pass order, a level's current-level line before
// the area line and its float line after it, every vertex listed as stored, and no
// faces.
void HackBackend::mesh_block(Run& run, const MeshBlock& b) {
  Out& out = run.out;
  if (b.in_level) out.print("# this is current LOD: %d @ %08x\n", b.lod, b.area_pos);
  b.area_line(out);
  if (b.in_level) {
    if (!b.level_float_held) return;
    out.print("# unknown float = %f [ %08x ]\n", b.level_float, b.level_bits);
  }
  if (!b.count_held) return;
  b.vertex_count_line(out);
  for (unsigned i = 0; i < b.held; ++i) {
    vertex_listing(run, i, b.records_pos + 32 * static_cast<std::size_t>(i));
  }
  // A record the file ends inside is listed up to its last whole float.
  if (b.held < b.count) vertex_listing(run, b.held, b.records_pos + 32 * static_cast<std::size_t>(b.held));
  if (!b.blocks_held) return;
  b.triangle_blocks_line(out);
  for (unsigned k = 0; k < b.triangle_blocks.size(); ++k) {
    const TriangleBlock& t = b.triangle_blocks[k];
    b.triangle_count_line(out, k);
    if (!t.whole) return;
    b.material_line(out, k);
    b.notes(out, k);
    out.lit("# output of faces ommitted (nobody wants to hack them anyway)\n");
    for (unsigned j = 0; b.dropped && j < t.count; ++j) out.lit("# ");
    out.lit("\n\n");
  }
}

}  // namespace drx

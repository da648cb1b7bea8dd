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
    .lists_floats = true,
};

namespace {

// The most bytes a float line takes: 35 and the float.
constexpr std::size_t kFloatLine = 96;

// "#       %08x --> %02x %02x %02x %02x = %f\n" for the float stored at `pos` as
// `bytes`, written at p; returns its end.
char* float_line(char* p, std::uint32_t pos, const std::uint8_t* bytes) {
  std::memcpy(p, "#       ", 8);
  p = fast::hex8(p + 8, pos);
  std::memcpy(p, " --> ", 5);
  p += 5;
  for (int k = 0; k < 4; ++k) {
    fast::hex2(p, bytes[k]);
    p[2] = ' ';
    p += 3;
  }
  p[0] = '=';
  p[1] = ' ';
  float v;
  std::memcpy(&v, bytes, 4);
  return fast::fixed6_sep(p + 2, v, '\n');
}

}  // namespace

// One line a float, built in the output buffer.
void float_lines(Out& out, const FloatField* f, unsigned n) {
  if (n == 0) return;
  char* p = out.reserve(kFloatLine * n);
  for (unsigned i = 0; i < n; ++i) p = float_line(p, f[i].pos, f[i].bytes);
  out.commit(p);
}

namespace {

// Groups of floats, each behind its title line, as far as `held` of them reach: a
// record the file ends inside is listed up to its last whole float, and the run
// ends there.
struct FloatGroup {
  const char* title;
  unsigned count;
};

template <std::size_t N>
void float_groups(Out& out, const FloatGroup (&groups)[N], const FloatField* f, unsigned held) {
  unsigned at = 0;
  for (const FloatGroup& g : groups) {
    out.lit(g.title);
    const unsigned n = held - at < g.count ? held - at : g.count;
    float_lines(out, f + at, n);
    at += g.count;
    if (held < at) return;
  }
}

constexpr FloatGroup kTransformGroups[] = {
    {"# TRANSLATE X,Y,Z\n", 3}, {"# SCALE X,Y,Z\n", 3}, {"# ROTATE W,X,Y,Z\n", 4}};
constexpr FloatGroup kVertexGroups[] = {
    {"\n# POSITION X,Y,Z \n", 3}, {"# NORMALS NX,NY,NZ \n", 3}, {"# TEXCOORD U,V\n", 2}};

// The stored values of vertex i of the block, the first `held` floats of its record
// behind their titles as far as they reach (as float_groups lists them), straight
// from the record's bytes in one stretch of the output buffer: most of a listing
// is these lines.
void vertex_listing(Out& out, const MeshBlock& b, unsigned index, unsigned held) {
  // "\n# Vertice %d" before the groups; the index is below 65536.
  static constexpr std::string_view kHead = "\n# Vertice ";
  char* p = out.reserve(64 + 3 * 32 + 8 * kFloatLine);
  std::memcpy(p, kHead.data(), kHead.size());
  p = fast::dec_u32(p + kHead.size(), index);
  const std::size_t at = 32 * static_cast<std::size_t>(index);
  const std::uint8_t* r = b.records + at;
  const auto pos = static_cast<std::uint32_t>(b.records_pos + at);
  unsigned end = 0;
  for (const FloatGroup& g : kVertexGroups) {
    const std::size_t title = std::strlen(g.title);
    std::memcpy(p, g.title, title);
    p += title;
    for (unsigned k = end; k < end + g.count && k < held; ++k) p = float_line(p, pos + 4 * k, r + 4 * k);
    end += g.count;
    if (held < end) break;
  }
  out.commit(p);
}

}  // namespace

// The number on the kind line is the node's row in the transform table (BLOX).
void HackBackend::node_listing(Context& cx, const NodeRecord& node) {
  Out& out = cx.out;
  switch (node.kind) {
    case NodeKind::kGroup:
      out.print("# Group Transform %d\n", node.row);
      break;
    case NodeKind::kObject:
      out.print("# Object Transform %d\n", node.row);
      break;
    case NodeKind::kUnknownTransform:
      out.print("# Unknown Transform %d\n", node.row);
      break;
  }
  float_groups(out, kTransformGroups, node.floats, node.floats_held);
}

void HackBackend::levels_begin(Context& cx, int count) { cx.out.print("# LODcount = %d\n", count); }

// The reader's lines in its one-pass order, a level's current-level line before
// the area line and its float line after it, every vertex listed as stored, and no
// faces.
void HackBackend::mesh_block(Context& cx, const MeshBlock& b) {
  Out& out = cx.out;
  if (b.in_level) out.print("# this is current LOD: %d @ %08x\n", b.lod, b.area_pos);
  b.area_line(out);
  if (b.in_level) {
    if (!b.level_float_held) return;
    out.print("# unknown float = %f [ %08x ]\n", b.level_float, b.level_bits);
  }
  if (!b.count_held) return;
  b.vertex_count_line(out);
  for (unsigned i = 0; i < b.held; ++i) vertex_listing(out, b, i, 8);
  if (b.held < b.count) {
    vertex_listing(out, b, b.held, b.partial_floats);
    return;
  }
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

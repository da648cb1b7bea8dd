// Mesh blocks ("Vertex-Areas"): the vertex list, then triangle blocks of one
// material each; and the 0.38 reader's level list of such blocks. Each block is
// checked against the file and decoded once into a MeshBlock, its vertices placed
// once, and handed to the back end whole.
#include <algorithm>
#include <new>

#include "reader.h"

namespace drx {

namespace {

constexpr char kCollisionNote[] =
    "# single triangle supressed,since it's only used for in-game collision detection\n# ";
constexpr char kLodNote[] = "# LEVEL OF DETAIL suppressed!\n";

// The vertex count is a 16-bit field: a block never holds more vertices than the
// tables stage.
static_assert(MAXVERTS > 0xffff);

// Places the records at recs into rows: position and normal placed, texture
// coordinate as stored. Each row depends on its record alone, so large blocks are
// placed in chunks on the pool's helpers.
void place_rows(Run& run, const Placement& pm, const std::uint8_t* recs, std::size_t count,
                VertexRow* rows) {
  run.pool.for_each_chunk(count, [&](Chunk k) {
    for (std::size_t i = k.begin; i < k.end; ++i) {
      float f[8];
      std::memcpy(f, recs + 32 * i, sizeof f);
      VertexRow& row = rows[i];
      pm.vertex(f, &row.x);
      pm.normal(f + 3, &row.nx);
      row.u = f[6];
      row.v = f[7];
    }
  });
}

// Decodes the mesh block at p into b, as far as the file holds it; `cut` and
// `whole_cut` are the first field the file lacks, and the first piece it lacks of
// those a build that checks blocks whole reads at once.
void decode(Run& run, std::size_t p, MeshBlock& b, std::optional<Truncated>& cut,
            std::optional<Truncated>& whole_cut) {
  const SceneBuffer& buf = run.buf;
  b.pos = p;
  auto lacks = [&](std::size_t at, std::size_t n) {
    cut = Truncated{at, n};
    if (!whole_cut) whole_cut = cut;
  };

  if (!buf.has(p, 2)) return lacks(p, 2);
  b.count_held = true;
  b.count = buf.u16(p);
  p += 2;
  b.records_pos = p;
  // Only the records the file holds are placed: a count beyond them ends at the
  // first missing record, whose whole floats are kept for the builds that list
  // them.
  const std::size_t left = buf.size() - p;
  b.held = static_cast<unsigned>(std::min<std::size_t>(b.count, left / 32));
  if (b.held < b.count) b.partial_floats = static_cast<unsigned>(left % 32 / 4);
  const std::size_t kept = 32 * static_cast<std::size_t>(b.held) + 4 * b.partial_floats;
  if (kept != 0) b.records = buf.bytes(p, kept);
  b.placement = Placement(run.walk.object_tf, run.settings.axes);
  if (run.settings.build.places_vertices && b.held != 0) {
    if (run.vertices.size() < b.held) {
      try {
        run.vertices.resize(b.held);
      } catch (const std::bad_alloc&) {
        throw NoMemory{b.held * sizeof(VertexRow)};
      }
    }
    place_rows(run, b.placement, b.records, b.held, run.vertices.data());
    b.placed = run.vertices.data();
  }
  // The vertex list with the triangle-block count behind it, as one piece.
  if (!buf.has(p, 32 * static_cast<std::size_t>(b.count) + 1)) {
    whole_cut = Truncated{p, 32 * static_cast<std::size_t>(b.count) + 1};
  }
  p += 32 * static_cast<std::size_t>(b.held);
  if (b.held < b.count) {
    if (run.settings.build.lists_floats) return lacks(p + 4 * b.partial_floats, 4);
    return lacks(p, 32);
  }

  if (!buf.has(p, 1)) return lacks(p, 1);
  b.blocks_held = true;
  b.blocks_pos = p;
  b.blocks = buf.u8(p);
  p += 1;
  for (unsigned k = 0; k < b.blocks; ++k) {
    TriangleBlock& t = b.triangle_blocks.emplace_back();
    t.pos = p;
    if (!buf.has(p, 2)) {
      b.triangle_blocks.pop_back();
      return lacks(p, 2);
    }
    t.count = buf.u16(p);
    p += 2;
    const std::size_t size = 6 * static_cast<std::size_t>(t.count);
    // The triangles and the material field as one piece.
    if (!whole_cut && !buf.has(p, size + 2)) whole_cut = Truncated{p, size + 2};
    t.field_pos = p + size;
    if (!buf.has(t.field_pos, 2)) return lacks(t.field_pos, 2);
    t.whole = true;
    t.corners = buf.bytes(p, size);
    t.outside_count = 0;
    for (unsigned j = 0; j < t.count; ++j) t.outside_count += t.outside(j, b.count) ? 1 : 0;
    std::memcpy(t.field, buf.bytes(t.field_pos, 2), 2);
    p = t.field_pos + 2;
  }
  b.end = p;
}

}  // namespace

void MeshBlock::area_line(Out& out) const {
  out.print("\n# Vertex-Area %d @ %08x\n\n", obj, area_pos);
}

void MeshBlock::vertex_count_line(Out& out) const {
  out.print("# Number of vertices in block: %d [%04x]\n", count, count);
}

void MeshBlock::triangle_blocks_line(Out& out) const {
  out.print("\n# triangle-blocks: %02x @ %08x\n", blocks, blocks_pos);
}

void MeshBlock::triangle_count_line(Out& out, unsigned k) const {
  const TriangleBlock& t = triangle_blocks[k];
  out.print("# Number of triangles in block %d = %d [ %04x @ %08x ]\n", k, t.count, t.count,
            t.first_triangle());
}

// The 0.38 reader shows the field as one signed 16-bit value.
void MeshBlock::material_line(Out& out, unsigned k) const {
  const TriangleBlock& t = triangle_blocks[k];
  if (revision == Revision::kObjectLevels) {
    const int v = static_cast<std::int16_t>(t.field[0] | t.field[1] << 8);
    out.print("# pre-read: tri-material: %04x/%04x (%d)  [ %02x %02x @ %08x ]\n\n", v, maxobj, v,
              t.field[0], t.field[1], t.field_pos);
  } else {
    out.print("# pre-read: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n", t.field[0],
              maxobj, t.field[0], t.field[0], t.field[1], t.field_pos);
  }
}

void MeshBlock::notes(Out& out, unsigned k) const {
  if (triangle_blocks[k].count == 1) out.lit(kCollisionNote);
  if (dropped) out.lit(kLodNote);
}

void MeshBlock::outside_line(Out& out, unsigned k) const {
  const TriangleBlock& t = triangle_blocks[k];
  out.print("# %d of %d faces commented out: a corner outside the block's %d vertices\n",
            t.outside_count, t.count, count);
}

namespace {

// A fresh record in run.block for the walk's next mesh block, its place in the walk
// filled in; the triangle blocks' room is kept from block to block.
MeshBlock& begin_block(Run& run, std::size_t area_pos, bool in_level) {
  std::vector<TriangleBlock> room = std::move(run.block.triangle_blocks);
  room.clear();
  MeshBlock& b = run.block;
  b = MeshBlock{};
  b.triangle_blocks = std::move(room);
  b.area_pos = area_pos;
  b.in_level = in_level;
  b.obj = run.walk.obj;
  b.lod = run.walk.lod;
  b.level = run.settings.object_levels() ? run.walk.lod : run.walk.head_lod - run.walk.lod;
  b.dropped = run.walk.KILL == 1;
  b.name = run.walk.this_mat;
  b.first_vertex = run.walk.vertices;
  b.maxobj = run.walk.mat.declared;
  b.revision = run.settings.build.revision;
  return b;
}

// Hands the block to the back end and ends the run at its cut.
void hand_over(Run& run, const MeshBlock& b) {
  run.backend.mesh_block(run.context, b);
  if (b.cut) throw *b.cut;
}

// Decodes the block at p, hands it to the back end and ends the run at a cut, as
// the build checks it.
std::size_t mesh_block_at(Run& run, MeshBlock& b, std::size_t p) {
  std::optional<Truncated> cut, whole_cut;
  decode(run, p, b, cut, whole_cut);
  b.cut = run.settings.build.checks_blocks_whole ? whole_cut : cut;
  hand_over(run, b);
  ++run.walk.obj;
  run.walk.vertices += b.count;
  return b.end;
}

}  // namespace

std::size_t read_mesh_block(Run& run, std::size_t p) {
  return mesh_block_at(run, begin_block(run, p, false), p);
}

std::size_t read_level_list(Run& run, std::size_t p) {
  const int levels = run.buf.u8(p);
  p += 1;
  run.backend.levels_begin(run.context, levels);
  for (int l = 0; l < levels; ++l) {
    run.walk.lod = l;
    run.walk.KILL = run.settings.kill_switch && l != 0 ? 1 : 0;
    MeshBlock& b = begin_block(run, p, true);
    b.level_float_held = run.buf.has(p, 4);
    if (!b.level_float_held) {
      // The level's float is missing: only the level's first lines are written.
      b.cut = Truncated{p, 4};
      hand_over(run, b);
    }
    b.level_float = run.buf.f32(p);
    b.level_bits = run.buf.u32(p);
    p = mesh_block_at(run, b, p + 4);
  }
  run.walk.KILL = 0;
  return p;
}

}  // namespace drx

// Mesh blocks ("Vertex-Areas"): the vertex list, then triangle blocks of one
// material each; and the 0.38 reader's level list of such blocks.
#include <algorithm>

#include "dravexls.h"

namespace drx {

const char kCollisionNote[] =
    "# single triangle supressed,since it's only used for in-game collision detection\n# ";
const char kLodNote[] = "# LEVEL OF DETAIL suppressed!\n";

void write_area_line(Run& run, std::size_t pos) {
  run.out.print("\n# Vertex-Area %d @ %08x\n\n", run.obj, pos);
}

void write_vertex_count_line(Run& run, unsigned n) {
  run.out.print("# Number of vertices in block: %d [%04x]\n", n, n);
}

void write_triangle_blocks_line(Run& run, unsigned count, std::size_t pos) {
  run.out.print("\n# triangle-blocks: %02x @ %08x\n", count, pos);
}

void write_triangle_count_line(Run& run, unsigned k, unsigned t, std::size_t first_triangle) {
  run.out.print("# Number of triangles in block %d = %d [ %04x @ %08x ]\n", k, t, t,
                first_triangle);
}

// The 0.38 reader shows the field as one signed 16-bit value.
void write_material_line(Run& run, const std::uint8_t* field, std::size_t pos) {
  if (run.hack()) {
    const int v = static_cast<std::int16_t>(field[0] | field[1] << 8);
    run.out.print("# pre-read: tri-material: %04x/%04x (%d)  [ %02x %02x @ %08x ]\n\n", v,
                  run.maxobj, v, field[0], field[1], pos);
  } else {
    run.out.print("# pre-read: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n", field[0],
                  run.maxobj, field[0], field[0], field[1], pos);
  }
}

namespace {

void vertex_count_line(Run& run, unsigned n) {
  write_vertex_count_line(run, n);
  if (n > static_cast<unsigned>(MAXVERTS)) {
    run.out.lit(
        "*** ERROR *** MAXVERTS lower than number of triangles in current block!\nplease "
        "increase the #define and recompile!\n");
    throw Exit{0};
  }
}

// Places the records at recs into rows: position and normal placed, texture
// coordinate as stored. Each row depends on its record alone, so large blocks are
// placed in chunks on several threads.
void place_rows(Run& run, const std::uint8_t* recs, std::size_t count, VertexRow* rows) {
  const Placement pm = placement_matrix(run.object_tf);
  constexpr std::size_t kChunk = 4096;
  const auto chunks = static_cast<unsigned>((count + kChunk - 1) / kChunk);
  run.pool.for_each(chunks, [&](unsigned c) {
    const std::size_t end = std::min(count, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      float f[8];
      std::memcpy(f, recs + 32 * i, sizeof f);
      VertexRow& row = rows[i];
      placevertex(run, pm, f, &row.x);
      placenormal(run, pm, f + 3, &row.nx);
      row.u = f[6];
      row.v = f[7];
    }
  });
}

}  // namespace

std::size_t decode_mesh_body(Run& run, std::size_t p) {
  Out& out = run.out;
  OutputBackend& be = run.backend;
  be.area_begin(run);
  const unsigned n = run.buf.u16(p);
  p += 2;
  vertex_count_line(run, n);
  const bool place = be.places_vertices();
  if (place) {
    // The staging table grows to the largest block so far, and only by the records
    // the file holds: a count beyond them ends at the first missing record.
    const std::size_t rows = std::min<std::size_t>(n, (run.buf.size() - p) / 32);
    if (run.vertices.size() < rows) run.vertices.resize(rows);
    place_rows(run, run.buf.bytes(p, 32 * rows), rows, run.vertices.data());
    be.area_vertices(run, static_cast<unsigned>(rows), p, run.vertices.data());
    p += 32 * rows;
    if (rows < n) run.buf.need(p, 32);  // the first missing record
  } else {
    for (unsigned i = 0; i < n; ++i) {
      be.area_vertex(run, static_cast<int>(i), p, nullptr);
      p += 32;
    }
  }
  const unsigned blocks = run.buf.u8(p);
  write_triangle_blocks_line(run, blocks, p);
  p += 1;
  for (unsigned k = 0; k < blocks; ++k) {
    const unsigned t = run.buf.u16(p);
    p += 2;
    write_triangle_count_line(run, k, t, p);
    const std::size_t q = p + 6 * static_cast<std::size_t>(t);
    const std::uint8_t* field = run.buf.bytes(q, 2);
    write_material_line(run, field, q);
    be.area_material(run, field);
    if (t == 1) out.lit(kCollisionNote);
    if (run.KILL == 1) out.lit(kLodNote);
    be.area_facelist(run);
    be.area_triangles(run, run.buf.bytes(p, 6 * static_cast<std::size_t>(t)), t, run.KILL == 1);
    p = q;
    out.lit("\n\n");
    p += 2;
  }
  be.area_end(run, static_cast<int>(n));
  ++run.obj;
  return p;
}

void OutputBackend::area_vertices(Run& run, unsigned count, std::size_t q,
                                  const VertexRow* placed) {
  for (unsigned i = 0; i < count; ++i) {
    area_vertex(run, static_cast<int>(i), q + 32 * static_cast<std::size_t>(i), placed + i);
  }
}

void OutputBackend::area_triangles(Run& run, const std::uint8_t* tri, unsigned count,
                                   bool commented) {
  for (unsigned j = 0; j < count; ++j, tri += 6) {
    if (commented) run.out.lit("# ");
    area_triangle(run, static_cast<unsigned>(tri[0] | tri[1] << 8),
                  static_cast<unsigned>(tri[2] | tri[3] << 8),
                  static_cast<unsigned>(tri[4] | tri[5] << 8));
  }
}

std::size_t OutputBackend::vertex_area(Run& run, std::size_t p) {
  write_area_line(run, p);
  p = decode_mesh_body(run, p);
  run.KILL = 0;
  return p;
}

std::size_t read_level_list(Run& run, std::size_t p) {
  const int levels = run.buf.u8(p);
  p += 1;
  run.backend.levels_begin(run, levels);
  for (int l = 0; l < levels; ++l) {
    run.backend.level_begin(run, l, p);
    run.lod = l;
    run.KILL = run.kill_switch && l != 0 ? 1 : 0;
    write_area_line(run, p);
    run.backend.level_float(run, p);
    p += 4;
    p = decode_mesh_body(run, p);
  }
  run.KILL = 0;
  return p;
}

std::size_t find_triangle_block(const Run& run, std::size_t p0, int k) {
  std::size_t p = p0 + 3 + 32 * static_cast<std::size_t>(run.buf.u16(p0));
  for (int i = 0; i < k; ++i) p += 4 + 6 * static_cast<std::size_t>(run.buf.u16(p));
  return p;
}

std::size_t mesh_block_end(const Run& run, std::size_t p0) {
  const std::size_t n = run.buf.u16(p0);
  run.buf.need(p0 + 2, 32 * n + 1);
  const unsigned blocks = run.buf.u8(p0 + 2 + 32 * n);
  std::size_t p = p0 + 3 + 32 * n;
  for (unsigned k = 0; k < blocks; ++k) {
    const std::size_t t = run.buf.u16(p);
    run.buf.need(p + 2, 6 * t + 2);
    p += 4 + 6 * t;
  }
  return p;
}

}  // namespace drx

// OBJ geometry: a group per mesh block, placed "v"/"vn"/"vt" lines, a material per
// triangle block and faces numbered across the whole file.
#include "obj_writer.h"

#include <algorithm>

namespace drx {

const Build kObjBuild = {
    .program = "dravexls-obj",
    .version = 0.37,
    .date = 261102,
    .extension = "obj",
    .closing_usage =
        "This binary has been compiled to output Wavefront OBJ files!\n"
        "The material-file \"drxls.mtl\" will be generated in the current directory!\n"
        "\"drxcp.bat\" for copying the textures will also be created here.\n",
    .opening_line = "mtllib drxls.mtl\n\n\n",
    .texture_script = true,
    .revision = Revision::kWalkLevels,
    .side_file = kMaterialLibrary,
    .places_vertices = true,
};

namespace {

// Eight floats of at most 47 characters ("%f" of -FLT_MAX) and their separators,
// the three 4-byte prefixes, and the 8 bytes past the end that the fast
// conversions may store.
constexpr std::size_t kVertexBound = 8 * 48 + 12 + 8;

// "v   %f %f %f\nvn  %f %f %f\nvt  %f %f\n"; with the bytes stored past its end,
// at most kVertexBound bytes.
char* vertex_lines(char* p, const VertexRow& r) {
  using fast::fixed6_sep;
  std::memcpy(p, "v   ", 4);
  p = fixed6_sep(p + 4, r.x, ' ');
  p = fixed6_sep(p, r.y, ' ');
  p = fixed6_sep(p, r.z, '\n');
  std::memcpy(p, "vn  ", 4);
  p = fixed6_sep(p + 4, r.nx, ' ');
  p = fixed6_sep(p, r.ny, ' ');
  p = fixed6_sep(p, r.nz, '\n');
  std::memcpy(p, "vt  ", 4);
  p = fixed6_sep(p + 4, r.u, ' ');
  return fixed6_sep(p, -r.v, '\n');
}

// "N/N/N" and then `sep`: the digits are formed once, in a register, and stored
// three times.
inline char* corner(char* p, std::uint32_t n, char sep) {
  if (n >= 100000000) [[unlikely]] {
    char digits[16];
    char* end = fast::dec_u32(digits, n);
    const auto len = static_cast<std::size_t>(end - digits);
    for (int i = 0; i < 3; ++i) {
      std::memcpy(p, digits, len);
      p[len] = '/';
      p += len + 1;
    }
    p[-1] = sep;
    return p;
  }
  unsigned len;
  const std::uint64_t w = fast::dec_reg(n, len);
  std::memcpy(p, &w, 8);
  p[len] = '/';
  std::memcpy(p + len + 1, &w, 8);
  p[2 * len + 1] = '/';
  std::memcpy(p + 2 * len + 2, &w, 8);
  p[3 * len + 2] = sep;
  return p + 3 * len + 3;
}

// "f %d/%d/%d %d/%d/%d %d/%d/%d\n" with each corner's number three times; at most
// kFaceBound bytes. The placement of the vertices mirrors the scene, which turns
// each stored triangle over against its placed normals; OBJ readers take the
// counter-clockwise side as the front, so the corners are listed a, c, b.
constexpr std::size_t kFaceBound = 128;

char* face_line(char* p, long long base, unsigned a, unsigned b, unsigned c) {
  p[0] = 'f';
  p[1] = ' ';
  p = corner(p + 2, static_cast<std::uint32_t>(base + a), ' ');
  p = corner(p, static_cast<std::uint32_t>(base + c), ' ');
  return corner(p, static_cast<std::uint32_t>(base + b), '\n');
}

// Corner numbers from base on fit the fast path below 2^32.
bool face_numbers_fit(long long base) { return base > 0 && base + 0xffff <= 0xffffffffLL; }

void slow_face_line(Out& out, long long base, unsigned a, unsigned b, unsigned c) {
  const long long A = base + a, B = base + b, C = base + c;
  out.print("f %d/%d/%d %d/%d/%d %d/%d/%d\n", A, A, A, C, C, C, B, B, B);
}

}  // namespace

// Large blocks in chunks on the pool's helpers; without helpers, and for blocks of
// one chunk, one line after the other into the output buffer.
void ObjBackend::vertices(Context& cx, const MeshBlock& b) {
  const VertexRow* rows = b.placed;
  if (b.held <= kChunkItems || cx.pool.helpers() == 0) {
    for (unsigned i = 0; i < b.held; ++i) {
      cx.out.commit(vertex_lines(cx.out.reserve(kVertexBound), rows[i]));
    }
    return;
  }
  format_in_chunks(cx.out, cx.pool, b.held, kVertexBound,
                  [rows](char* p, unsigned i) { return vertex_lines(p, rows[i]); });
}

// Every face behind the comment prefix when `commented`, and each face with a
// corner at or past `vertices`.
void ObjBackend::faces(Context& cx, const TriangleBlock& t, long long base, bool commented,
                       unsigned vertices) {
  Out& out = cx.out;
  if (!face_numbers_fit(base)) {
    for (unsigned j = 0; j < t.count; ++j) {
      if (commented || t.outside(j, vertices)) out.lit("# ");
      slow_face_line(out, base, t.corner(j, 0), t.corner(j, 1), t.corner(j, 2));
    }
    return;
  }
  if (t.count <= kChunkItems || cx.pool.helpers() == 0) {
    for (unsigned j = 0; j < t.count; ++j) {
      if (commented || t.outside(j, vertices)) out.lit("# ");
      out.commit(face_line(out.reserve(kFaceBound), base, t.corner(j, 0), t.corner(j, 1), t.corner(j, 2)));
    }
    return;
  }
  format_in_chunks(cx.out, cx.pool, t.count, kFaceBound + 2, [&t, base, commented, vertices](char* p, unsigned j) {
    const unsigned a = t.corner(j, 0), b = t.corner(j, 1), c = t.corner(j, 2);
    p[0] = '#';
    p[1] = ' ';
    const bool prefix = commented || std::max({a, b, c}) >= vertices;
    return face_line(p + (prefix ? 2 : 0), base, a, b, c);
  });
}

// In the reader's one-pass order: the group, the vertex lines, then for each
// triangle block its material and faces, commented where the level is dropped.
void ObjBackend::mesh_block(Context& cx, const MeshBlock& b) {
  Out& out = cx.out;
  b.area_line(out);
  out.print("g %s-lod%d\ns off\n", b.name, b.lod);
  if (!b.count_held) return;
  b.vertex_count_line(out);
  vertices(cx, b);
  if (!b.blocks_held) return;
  b.triangle_blocks_line(out);
  for (unsigned k = 0; k < b.triangle_blocks.size(); ++k) {
    const TriangleBlock& t = b.triangle_blocks[k];
    b.triangle_count_line(out, k);
    if (!t.whole) return;
    b.material_line(out, k);
    out.print("usemtl drxmat%02d\n", static_cast<int>(t.material()) - 1);
    b.notes(out, k);
    // Faces of a dropped level or of a collision block are comments already.
    const bool counted = !b.dropped && t.count != 1 && t.outside_count != 0;
    if (counted) b.outside_line(out, k);
    // Faces number the vertices of the whole file from 1.
    faces(cx, t, b.first_vertex + 1, b.dropped, counted ? b.count : kNoCornerLimit);
    out.lit("\n\n");
  }
}

void ObjBackend::side_files(Context& cx) {
  cx.side_file(kMaterialLibrary, material_library(cx.materials));
}

}  // namespace drx

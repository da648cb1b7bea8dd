// OBJ geometry: a group per mesh block, placed "v"/"vn"/"vt" lines, a material per
// triangle block and faces numbered across the whole file.
#include "obj_writer.h"

namespace drx {

const Build kObjBuild = {
    "dravexls-obj",
    0.37,
    261102,
    "obj",
    "This binary has been compiled to output Wavefront OBJ files!\n"
    "The material-file \"drxls.mtl\" will be generated in the current directory!\n"
    "\"drxcp.bat\" for copying the textures will also be created here.\n",
    "mtllib drxls.mtl\n\n\n",
    true,
    Revision::kWalkLevels,
};

void ObjBackend::area_begin(Run& run) {
  run.out.print("g %s-lod%d\ns off\n", run.this_mat, run.lod);
}

// "v   %f %f %f\nvn  %f %f %f\nvt  %f %f\n", built in the output buffer.
void ObjBackend::area_vertex(Run& run, int, std::size_t, const VertexRow* r) {
  using fast::fixed6_sep;
  char* p = run.out.reserve(8 * 48 + 16);
  std::memcpy(p, "v   ", 4);
  p = fixed6_sep(p + 4, r->x, ' ');
  p = fixed6_sep(p, r->y, ' ');
  p = fixed6_sep(p, r->z, '\n');
  std::memcpy(p, "vn  ", 4);
  p = fixed6_sep(p + 4, r->nx, ' ');
  p = fixed6_sep(p, r->ny, ' ');
  p = fixed6_sep(p, r->nz, '\n');
  std::memcpy(p, "vt  ", 4);
  p = fixed6_sep(p + 4, r->u, ' ');
  p = fixed6_sep(p, -r->v, '\n');
  run.out.commit(p);
}

void ObjBackend::area_material(Run& run, const std::uint8_t* field) {
  run.out.print("usemtl drxmat%02d\n", static_cast<int>(field[0]) - 1);
}

namespace {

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

}  // namespace

// "f %d/%d/%d %d/%d/%d %d/%d/%d\n" with each corner's number three times.
void ObjBackend::area_triangle(Run& run, unsigned a, unsigned b, unsigned c) {
  const long long base = static_cast<long long>(run.globvert) + 1;
  const long long A = base + a, B = base + b, C = base + c;
  if (base < 0 || C > 0xffffffffLL || B > 0xffffffffLL || A > 0xffffffffLL) {
    run.out.print("f %d/%d/%d %d/%d/%d %d/%d/%d\n", A, A, A, B, B, B, C, C, C);
    return;
  }
  char* p = run.out.reserve(128);
  p[0] = 'f';
  p[1] = ' ';
  p = corner(p + 2, static_cast<std::uint32_t>(A), ' ');
  p = corner(p, static_cast<std::uint32_t>(B), ' ');
  p = corner(p, static_cast<std::uint32_t>(C), '\n');
  run.out.commit(p);
}

void ObjBackend::area_end(Run& run, int count) { run.globvert += count; }

void ObjBackend::side_files(Run& run) { write_material_library(run); }

}  // namespace drx

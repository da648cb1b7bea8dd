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

void ObjBackend::area_vertex(Run& run, int, std::size_t, const VertexRow* r) {
  run.out.print("v   %f %f %f\nvn  %f %f %f\nvt  %f %f\n", r->x, r->y, r->z, r->nx, r->ny, r->nz,
                r->u, -r->v);
}

void ObjBackend::area_material(Run& run, const std::uint8_t* field) {
  run.out.print("usemtl drxmat%02d\n", static_cast<int>(field[0]) - 1);
}

void ObjBackend::area_triangle(Run& run, unsigned a, unsigned b, unsigned c) {
  const long long base = static_cast<long long>(run.globvert) + 1;
  const long long A = base + a, B = base + b, C = base + c;
  run.out.print("f %d/%d/%d %d/%d/%d %d/%d/%d\n", A, A, A, B, B, B, C, C, C);
}

void ObjBackend::area_end(Run& run, int count) { run.globvert += count; }

void ObjBackend::side_files(Run& run) { write_material_library(run); }

}  // namespace drx

// drxls.mtl: one material entry per material of the scene header, named as the OBJ
// text selects them, with the blank-free texture names the copy script uses.
#include "obj_writer.h"

namespace drx {

void write_material_library(Run& run) {
  static constexpr const char* kName = kMaterialLibrary;
  side_file_open(run, kName);
  StringSink text;
  {
    Out out(text);
    for (int i = 0; i < run.walk.maxobj; ++i) {
      const float* c = run.walk.mat.cmats[i];
      out.print("newmtl drxmat%02d\nKa %f %f %f\nKd %f %f %f\n", i, c[0], c[1], c[2], c[3], c[4],
                c[5]);
      if (run.walk.mat.splmats[i][0] != 0 && !unsafe_texture_name(run.walk.mat.mats[i])) {
        out.print("map_Kd %s\n", run.walk.mat.splmats[i]);
      }
      out.ch('\n');
    }
  }
  side_file_write(run, kName, text.text);
  side_file_close(run, kName);
}

}  // namespace drx

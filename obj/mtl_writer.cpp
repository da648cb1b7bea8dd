// drxls.mtl: one material entry per material of the scene header, named as the OBJ
// text selects them, with the blank-free texture names the copy script uses.
#include "obj_writer.h"

namespace drx {

std::string material_library(const MaterialTable& materials) {
  StringSink text;
  {
    Out out(text);
    for (int i = 0; i < materials.declared; ++i) {
      const MaterialRow& row = materials.rows[i];
      const float* c = row.colours;
      out.print("newmtl drxmat%02d\nKa %f %f %f\nKd %f %f %f\n", i, c[0], c[1], c[2], c[3], c[4],
                c[5]);
      if (row.usable) out.print("map_Kd %s\n", row.blank_free);
      out.ch('\n');
    }
  }
  return text.text;
}

}  // namespace drx

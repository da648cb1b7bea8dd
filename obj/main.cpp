// dravexls-obj: converts a 4DS scene into a Wavefront OBJ text on standard output.
#include "obj_writer.h"
#include "../program/program.h"

int main(int argc, char** argv) {
  drx::ObjBackend backend;
  return drx::program::run_main(drx::kObjBuild, backend, argc, argv);
}

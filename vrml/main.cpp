// dravexls-vrml: converts a 4DS scene into a VRML 2.0 world on standard output.
#include "vrml_writer.h"
#include "../program/program.h"

int main(int argc, char** argv) {
  drx::VrmlBackend backend;
  return drx::program::run_main(drx::kVrmlBuild, backend, argc, argv);
}

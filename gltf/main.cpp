// dravexls-gltf: converts a 4DS scene into one binary glTF 2.0 file on standard output.
#include "gltf_backend.h"
#include "../program/program.h"

int main(int argc, char** argv) {
  drx::GltfBackend backend;
  return drx::program::run_main(drx::kGltfBuild, backend, argc, argv);
}

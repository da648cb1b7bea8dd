// dravexls-hack: lists every transform and vertex value of a 4DS scene with its file
// position and bytes, for patching the file by hand.
#include "../program/program.h"
#include "hack_writer.h"

int main(int argc, char** argv) {
  drx::HackBackend backend;
  return drx::program::run_main(drx::kHackBuild, backend, argc, argv);
}

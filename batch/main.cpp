// dravexls-batch: converts every 4DS scene under a folder, one output folder per scene.
#include "batch.h"

int main(int argc, char** argv) { return drx::batch::run(argc, argv); }

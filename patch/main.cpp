// dravexls-patch: writes a 4DS scene with the floats changed that an edited
// dravexls-hack listing, or a list of vertices moved in OBJ coordinates, gives.
#include "command.h"

int main(int argc, char** argv) { return drx::patch::run_command(argc, argv); }

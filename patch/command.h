// The program dravexls-patch: its command line and exit status.
#pragma once

namespace drx::patch {

constexpr double kVersion = 0.38;

int run_command(int argc, char** argv);

}  // namespace drx::patch

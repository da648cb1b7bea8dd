// The example scene with TGA textures: its three texture names ending in .tga, and
// the example's three textures as TGA files of three forms, for the real tools'
// tests of TGA textures embedded in the GLB.
#pragma once

#include "tests/harness.h"

namespace drxtest {

// Writes DIR/example.4ds and, in DIR/tga, Ground.TGA (run-length, 24 bits,
// bottom-up), Brick Wall.tga (32 bits, alpha 255, top-down) and ROOF.tga (plain,
// 24 bits, top-down), each the example's own texture of that name, pixel for pixel.
void put_tga_example(const TempDir& dir);

}  // namespace drxtest

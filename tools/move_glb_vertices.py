#!/usr/bin/env python3
# Writes a GLB with every POSITION of every mesh moved by DX along x, the rest
# as it is: the "every vertex moved" edit of bench/run.
#   tools/move_glb_vertices.py IN.glb OUT.glb [DX]
import struct
import sys

import glb_positions

data, doc, bin_at = glb_positions.read(sys.argv[1])
dx = float(sys.argv[3]) if len(sys.argv) > 3 else 0.25
for _, at, stride, count in glb_positions.arrays(doc, bin_at):
    for i in range(count):
        x = struct.unpack_from("<f", data, at + i * stride)[0]
        struct.pack_into("<f", data, at + i * stride, x + dx)
open(sys.argv[2], "wb").write(data)

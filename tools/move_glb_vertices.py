#!/usr/bin/env python3
# Writes a GLB with every POSITION of every mesh moved by DX along x, the rest
# as it is: the "every vertex moved" edit of bench/run.
#   tools/move_glb_vertices.py IN.glb OUT.glb [DX]
import json
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
dx = float(sys.argv[3]) if len(sys.argv) > 3 else 0.25
n = struct.unpack_from("<I", data, 12)[0]
doc = json.loads(data[20:20 + n])
bin_at = 20 + n + 8
done = set()
for mesh in doc.get("meshes", []):
    for p in mesh["primitives"]:
        a = p["attributes"]["POSITION"]
        if a in done:
            continue
        done.add(a)
        acc = doc["accessors"][a]
        view = doc["bufferViews"][acc["bufferView"]]
        at = bin_at + view.get("byteOffset", 0) + acc.get("byteOffset", 0)
        stride = view.get("byteStride", 12)
        for i in range(acc["count"]):
            x = struct.unpack_from("<f", data, at + i * stride)[0]
            struct.pack_into("<f", data, at + i * stride, x + dx)
open(sys.argv[2], "wb").write(data)

#!/usr/bin/env python3
# Writes edited copies of a GLB of dravexls-gltf for comparing two builds of
# dravexls-patch --gltf: OUT-turn.glb (the first object node with a mesh turned
# 45 degrees about y and scaled by 1.5), OUT-cut.glb (the last triangle of every
# other primitive gone), OUT-half.glb (the positions of the first half of the
# meshes moved by a millionth of their size and a step of 0.001 a mesh).
#   tools/edit_glb.py IN.glb OUT
import json
import struct
import sys

import glb_positions

data = bytearray(open(sys.argv[1], "rb").read())
n = struct.unpack_from("<I", data, 12)[0]
doc = json.loads(data[20:20 + n])
rest = data[20 + n:]


def write(name, d, tail=rest):
    j = json.dumps(d, separators=(",", ":")).encode()
    j += b" " * ((4 - len(j) % 4) % 4)
    head = b"glTF" + struct.pack("<II", 2, 12 + 8 + len(j) + len(tail)) + struct.pack("<I", len(j)) + b"JSON"
    open(sys.argv[2] + "-" + name + ".glb", "wb").write(head + j + tail)


d = json.loads(json.dumps(doc))
for node in d.get("nodes", []):
    if "mesh" in node and "extras" in node:
        node["rotation"] = [0, 0.3826834323650898, 0, 0.9238795325112867]
        node["scale"] = [1.5, 1.5, 1.5]
        break
write("turn", d)

d = json.loads(json.dumps(doc))
k = 0
for mesh in d.get("meshes", []):
    for p in mesh["primitives"]:
        k += 1
        if k % 2 and "indices" in p and d["accessors"][p["indices"]]["count"] >= 6:
            d["accessors"][p["indices"]]["count"] -= 3
write("cut", d)

b = bytearray(data)
meshes = doc.get("meshes", [])
for mi, at, stride, count in glb_positions.arrays(doc, 20 + n + 8, meshes[: (len(meshes) + 1) // 2]):
    for i in range(0, count, 3):
        for c in range(3):
            x = struct.unpack_from("<f", b, at + i * stride + 4 * c)[0]
            struct.pack_into("<f", b, at + i * stride + 4 * c, x * (1 + 1e-6 * (c + 1)) + 0.001 * mi)
open(sys.argv[2] + "-half.glb", "wb").write(b)

#!/usr/bin/env python3
# Measures how far a GLB that went through another tool (Blender's importer and
# exporter, say) lies from dravexls-gltf's GLB of the same scene: for each mesh,
# found by its extras, and each material, by its number, the triangles in order
# (corners in any turn, triangles the other dropped skipped), the largest
# component difference of the normals and of the texture coordinates, and the
# normals' 99th percentile. Positions must be equal.
#   tools/glb_drift.py OURS.glb THEIRS.glb
import json
import struct
import sys


def load(path):
    d = open(path, "rb").read()
    n = struct.unpack_from("<I", d, 12)[0]
    j = json.loads(d[20:20 + n])
    b = d[20 + n + 8:]
    return j, b


def accessor(j, b, i):
    a = j["accessors"][i]
    v = j["bufferViews"][a["bufferView"]]
    comps = {"SCALAR": 1, "VEC2": 2, "VEC3": 3}[a["type"]]
    fmt = {5126: "f", 5125: "I", 5123: "H", 5121: "B"}[a["componentType"]]
    size = struct.calcsize(fmt)
    stride = v.get("byteStride", size * comps)
    off = v.get("byteOffset", 0) + a.get("byteOffset", 0)
    return [struct.unpack_from("<%d%s" % (comps, fmt), b, off + k * stride) for k in range(a["count"])]


def groups(j, b, mesh):
    out = {}
    for p in mesh["primitives"]:
        m = p.get("material")
        key = j["materials"][m].get("extras", {}).get("dravexls", {}).get("material") if m is not None else None
        pos = accessor(j, b, p["attributes"]["POSITION"])
        nor = accessor(j, b, p["attributes"]["NORMAL"])
        tex = accessor(j, b, p["attributes"]["TEXCOORD_0"])
        ix = [i[0] for i in accessor(j, b, p["indices"])]
        tris = out.setdefault(key, [])
        for f in range(0, len(ix), 3):
            tris.append([(pos[i], nor[i], tex[i]) for i in ix[f:f + 3]])
    return out


def key(mesh):
    x = mesh.get("extras", {}).get("dravexls", {})
    return x.get("mesh_pos") or tuple(x.get("primitive_mesh_pos", []))


def main():
    ja, ba = load(sys.argv[1])
    jb, bb = load(sys.argv[2])
    theirs = {key(m): m for m in jb["meshes"]}
    normals, uv, skipped, compared, unmatched = [], 0.0, 0, 0, 0
    for m in ja["meshes"]:
        other = theirs.get(key(m))
        if other is None:
            continue
        ga, gb = groups(ja, ba, m), groups(jb, bb, other)
        for k, tris in ga.items():
            tb = gb.get(k, [])
            j = 0
            for t in tris:
                best = None
                if j < len(tb):
                    for r in range(3):
                        u = [tb[j][(c + r) % 3] for c in range(3)]
                        if all(t[c][0] == u[c][0] for c in range(3)):
                            best = u
                            break
                if best is None:
                    skipped += 1
                    continue
                j += 1
                compared += 1
                for c in range(3):
                    normals.append(max(abs(x - y) for x, y in zip(t[c][1], best[c][1])))
                    uv = max(uv, max(abs(x - y) for x, y in zip(t[c][2], best[c][2])))
            unmatched += len(tb) - j
    normals.sort()
    p99 = normals[int(0.99 * (len(normals) - 1))] if normals else 0
    print(f"triangles compared {compared}, skipped {skipped}, theirs unmatched {unmatched}")
    print(f"normals: largest {normals[-1] if normals else 0:.3g}, 99th percentile {p99:.3g}; uv largest {uv:.3g}")


main()

# The POSITION arrays of a GLB of dravexls-gltf, for the scripts that edit one:
# each array once, however many primitives share it.
import json
import struct


def read(path):
    """(the file's bytes, its JSON, where its BIN chunk's data begins)."""
    data = bytearray(open(path, "rb").read())
    n = struct.unpack_from("<I", data, 12)[0]
    return data, json.loads(data[20:20 + n]), 20 + n + 8


def arrays(doc, bin_at, meshes=None):
    """(mesh number, byte position, stride, count) of each POSITION array of the
    meshes given (all by default)."""
    done = set()
    for mi, mesh in enumerate(doc.get("meshes", []) if meshes is None else meshes):
        for p in mesh["primitives"]:
            a = p["attributes"]["POSITION"]
            if a in done:
                continue
            done.add(a)
            acc = doc["accessors"][a]
            view = doc["bufferViews"][acc["bufferView"]]
            yield mi, bin_at + view.get("byteOffset", 0) + acc.get("byteOffset", 0), view.get("byteStride", 12), acc["count"]

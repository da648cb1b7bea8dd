# Reads the JSON and binary chunks of a GLB that dravexls-gltf wrote, and lists for
# each mesh the vertex records its primitives' positions come from, by their index
# in their mesh block.
import json
import struct

import numpy

_COMPONENTS = {5120: numpy.int8, 5121: numpy.uint8, 5122: numpy.int16, 5123: numpy.uint16,
               5125: numpy.uint32, 5126: numpy.float32}
_WIDTH = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}


class GlbError(Exception):
    pass


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20 or data[:4] != b"glTF":
        raise GlbError(f"{path}: not a GLB file")
    chunks = {}
    at = 12
    while at + 8 <= len(data):
        size, kind = struct.unpack_from("<II", data, at)
        chunks.setdefault(kind, data[at + 8:at + 8 + size])
        at += 8 + size
    if 0x4E4F534A not in chunks:
        raise GlbError(f"{path}: no JSON chunk")
    return json.loads(chunks[0x4E4F534A].decode("utf-8")), chunks.get(0x004E4942, b"")


def accessor(gltf, binary, index):
    a = gltf["accessors"][index]
    width = _WIDTH[a["type"]]
    dtype = numpy.dtype(_COMPONENTS[a["componentType"]])
    count = a["count"]
    if "bufferView" not in a:
        return numpy.zeros((count, width), dtype)
    view = gltf["bufferViews"][a["bufferView"]]
    start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
    stride = view.get("byteStride", dtype.itemsize * width)
    raw = numpy.frombuffer(binary, numpy.uint8, count=stride * (count - 1) + dtype.itemsize * width if count else 0,
                           offset=start)
    rows = numpy.lib.stride_tricks.as_strided(raw, (count, dtype.itemsize * width), (stride, 1))
    return numpy.ascontiguousarray(rows).view(dtype).reshape(count, width)


def mesh_key(extras):
    """What identifies a mesh's vertex records: its mesh block, or for a collision
    mesh the mesh block of each primitive."""
    d = (extras or {}).get("dravexls", {})
    if "mesh_pos" in d:
        return ("mesh", int(str(d["mesh_pos"]), 0))
    if "primitive_mesh_pos" in d:
        return ("primitives", tuple(int(str(p), 0) for p in d["primitive_mesh_pos"]))
    return None


def scene_found(gltf):
    """Whether the GLB holds anything of a scene: a mesh, or a node that came from a
    node record. A file that is no scene converts to a GLB of its root node alone."""
    if gltf.get("meshes"):
        return True
    for node in gltf.get("nodes", []):
        d = (node.get("extras") or {}).get("dravexls", {})
        if isinstance(d, dict) and ("pos" in d or "mesh_pos" in d or "object_pos" in d):
            return True
    return False


class Records:
    """Every vertex of a set of primitives: its record's index in its mesh block,
    position, normal and texture coordinate, in glTF coordinates. A primitive's
    POSITION accessor holds its block's records in file order, so the index is the
    row."""

    def __init__(self):
        self.records, self.positions, self.normals, self.uvs = [], [], [], []
        # The primitives of one block share its accessors: each block's records once.
        self.seen = set()

    def add(self, gltf, binary, primitive):
        attributes = primitive.get("attributes", {})
        if "POSITION" not in attributes or attributes["POSITION"] in self.seen:
            return
        self.seen.add(attributes["POSITION"])
        positions = accessor(gltf, binary, attributes["POSITION"]).astype(numpy.float32)
        n = len(positions)
        normals = (accessor(gltf, binary, attributes["NORMAL"]) if "NORMAL" in attributes
                   else numpy.zeros((n, 3), numpy.float32))
        uvs = (accessor(gltf, binary, attributes["TEXCOORD_0"]) if "TEXCOORD_0" in attributes
               else numpy.zeros((n, 2), numpy.float32))
        self.records.append(numpy.arange(n, dtype=numpy.int64))
        self.positions.append(positions)
        self.normals.append(normals.astype(numpy.float32))
        self.uvs.append(uvs.astype(numpy.float32))

    def arrays(self):
        if not self.records:
            return (numpy.zeros(0, numpy.int64), numpy.zeros((0, 3), numpy.float32),
                    numpy.zeros((0, 3), numpy.float32), numpy.zeros((0, 2), numpy.float32))
        return (numpy.concatenate(self.records), numpy.concatenate(self.positions),
                numpy.concatenate(self.normals), numpy.concatenate(self.uvs))


def records_by_mesh(gltf, binary):
    """mesh key -> (records, positions, normals, uvs) over every mesh with that key."""
    found = {}
    for mesh in gltf.get("meshes", []):
        key = mesh_key(mesh.get("extras"))
        if key is None:
            continue
        r = found.setdefault(key, Records())
        primitives = mesh.get("primitives", [])
        for i, primitive in enumerate(primitives):
            if key[0] == "mesh" or i < len(key[1]):
                r.add(gltf, binary, primitive)
    return {k: r.arrays() for k, r in found.items()}


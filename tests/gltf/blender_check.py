# Imports the example scene's GLB into an empty Blender scene and checks objects,
# hierarchy, levels of detail, materials, faces and custom properties against the
# example as tools/make_example.cpp builds it; with `textured`, also the three
# textures embedded in the file (dravexls-gltf --textures), nothing beside it.
#   blender -b --factory-startup --python-exit-code 1 --python blender_check.py -- FILE.glb all|kill [textured]
import sys
import warnings

import bpy
import numpy

# Debian 12's Blender 3.4 importer still uses numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    warnings.simplefilter("ignore", FutureWarning)
    numpy.bool = bool

args = sys.argv[sys.argv.index("--") + 1:]
path, mode = args[0], args[1]
textured = args[2:] == ["textured"]

for o in list(bpy.data.objects):
    bpy.data.objects.remove(o)
bpy.ops.import_scene.gltf(filepath=path)

# name: (parent, faces or None for an empty)
expected = {
    "example.4ds": (None, None),
    "world": ("example.4ds", None),
    "ground": ("world", 2),
    # Scene 1's groups: Blender imports every scene's nodes.
    "example.4ds collision": (None, None),
    "ground-colonly": ("example.4ds collision", 1),
    "village": ("world", None),
    "house": ("village", 12),
    "barn": ("village", 12),
    "tower": ("world", 12),
}
if mode == "all":
    expected["example.4ds lower levels-noimp"] = (None, None)
    expected["tower-lod1"] = ("example.4ds lower levels-noimp", 6)
    expected["tower-lod2"] = ("example.4ds lower levels-noimp", 4)

problems = []
objects = {o.name: o for o in bpy.data.objects}
if sorted(objects) != sorted(expected):
    problems.append(f"objects {sorted(objects)}, expected {sorted(expected)}")
for name, (parent, faces) in expected.items():
    o = objects.get(name)
    if o is None:
        continue
    got_parent = o.parent.name if o.parent else None
    if got_parent != parent:
        problems.append(f"{name}: parent {got_parent}, expected {parent}")
    if faces is None:
        if o.type != "EMPTY":
            problems.append(f"{name}: a {o.type}, expected an empty")
    elif o.type != "MESH" or len(o.data.polygons) != faces:
        problems.append(f"{name}: {o.type} with {len(o.data.polygons) if o.type == 'MESH' else 0} faces, expected {faces}")

materials = sorted({s.material.name for o in objects.values() for s in o.material_slots if s.material})
# Each named after its row and the scene, its number kept as a custom property.
suffix = materials[0][8:] if materials else ""
if (materials != [f"drxmat0{i}{suffix}" for i in range(4)] or len(suffix) != 9 or suffix[0] != "-" or
        any(bpy.data.materials[m].get("dravexls", {}).get("material") != i + 1 for i, m in enumerate(materials))):
    problems.append(f"materials {materials}")
house = objects.get("house")
if house is not None:
    props = house.get("dravexls")
    if props is None or props.get("row") != 4 or props.get("code") != "0x010000":
        problems.append(f"house: custom properties {dict(props) if props else None}")
lod = objects.get("tower-lod1")
if lod is not None and (lod.get("dravexls", {}).get("lod") != 1 or
                        lod["dravexls"].get("object_pos") != objects["tower"]["dravexls"].get("pos")):
    problems.append("tower-lod1: no lod or object_pos property")

if textured:
    # The example's textures are 64 x 64; packed: read from the GLB itself.
    # The images of the materials' texture nodes (a factory scene has images of
    # its own).
    used = {n.image for m in bpy.data.materials if m.node_tree for n in m.node_tree.nodes
            if n.type == "TEX_IMAGE" and n.image}
    images = sorted((i.name, tuple(i.size), i.packed_file is not None) for i in used)
    want = [(n, (64, 64), True) for n in ("brickwall.bmp", "ground.bmp", "roof.bmp")]
    if images != want:
        problems.append(f"images {images}, expected {want}")

for p in problems:
    print("blender_check:", p)
if problems:
    sys.exit(1)
print("blender_check: ok")

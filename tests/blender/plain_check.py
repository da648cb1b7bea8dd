# The add-on's modules that run outside Blender (no bpy): the export's refusals of
# a target and of another scene file, and the GLB reading's refusals.
#   python3 plain_check.py ADDON_FOLDER SCRATCH_FOLDER
import importlib.util
import os
import struct
import sys

addon, scratch = sys.argv[1:3]
sys.dont_write_bytecode = True  # nothing written into the source tree


def module(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(addon, name + ".py"))
    m = importlib.util.module_from_spec(found)
    found.loader.exec_module(m)
    return m


writeback, glb = module("writeback"), module("glb")
problems = []


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")


scene = os.path.join(scratch, "scene.4ds")
with open(scene, "wb") as f:
    f.write(b"4DS\0" + bytes(96))
folder = os.path.join(scratch, "folder.4ds")
os.makedirs(folder, exist_ok=True)

# The target: a folder of that name, a folder that is not there, a writable one.
expect("a folder as target", writeback.check_target(folder), "a folder of that name is there")
missing = os.path.join(scratch, "none", "new.4ds")
expect("no folder", writeback.check_target(missing), f"no folder {os.path.dirname(missing)}")
expect("writable", writeback.check_target(os.path.join(scratch, "new.4ds")), None)

# The identity the roots carry, as Blender's custom properties give it back.
props = {"dravexls": {"scene": {"size": 100, "xxh3": "0123456789abcdef"}}}
expect("identity", writeback.identity(props), (100, "0123456789abcdef"))
for bad in ({}, {"dravexls": {}}, {"dravexls": {"scene": {"size": "100", "xxh3": "x"}}}, None):
    expect(f"no identity in {bad}", writeback.identity(bad), None)
expect("same size", writeback.check_source(scene, [(100, "0123456789abcdef")]), None)
expect("no identity known", writeback.check_source(scene, [None]), None)
expect("another size", writeback.check_source(scene, [(101, "0123456789abcdef")]),
       f"{scene} is not the scene file the objects were imported from, or it changed since "
       "(100 bytes, the imported one had 101)")
expect("two scenes", writeback.check_source(scene, [(100, "a"), (100, "b")]),
       "the objects come from 2 different scene files")
expect("no file", writeback.check_source(scene + ".gone", [None]), f"{scene}.gone: No such file or directory")

# A GLB: too short, not one, one without a JSON chunk; a scene of its root alone.
for name, data in (("short", b"glTF"), ("text", b"a text file, not a GLB at all"),
                   ("binary only", b"glTF" + struct.pack("<II", 2, 28) + struct.pack("<II", 4, 0x004E4942) + bytes(4))):
    path = os.path.join(scratch, name + ".glb")
    with open(path, "wb") as f:
        f.write(data)
    try:
        glb.read(path)
        problems.append(f"{name}: read")
    except glb.GlbError as e:
        expect(name, str(e), f"{path}: {'no JSON chunk' if name == 'binary only' else 'not a GLB file'}")
expect("root alone", glb.scene_found({"nodes": [{"name": "notes.txt"}]}), False)
expect("a node record", glb.scene_found({"nodes": [{"extras": {"dravexls": {"pos": "0x000000e9"}}}]}), True)
expect("a mesh", glb.scene_found({"meshes": [{}]}), True)

for p in problems:
    print("plain_check:", p)
print("plain_check: ok" if not problems else "plain_check: failed")
sys.exit(1 if problems else 0)

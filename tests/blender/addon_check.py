# Installs the add-on's ZIP into the Blender user folder of the run (BLENDER_USER_SCRIPTS),
# enables it and checks its import or its export on the example scene.
#   blender -b --factory-startup --python-exit-code 1 --python addon_check.py --
#       ZIP PROGRAMS EXAMPLE.4ds OUT_FOLDER MODE [TEXTURES]
# ZIP "-": the add-on is already in the user folder, and must find the programs in
# PROGRAMS by itself.
# MODE: all | kill (import, with the lower levels or without) | damaged (a missing
# scene and one cut short) | same (export with no edit) | moved (one object, one vertex) |
# added (a vertex added, one deleted) | two (a copy of the scene imported and edited too).
import os
import subprocess
import sys

import bmesh
import bpy
from mathutils import Matrix

args = sys.argv[sys.argv.index("--") + 1:]
zip_path, programs, example, out, mode = args[:5]
textures = args[5] if len(args) > 5 else ""
problems = []

if zip_path != "-":
    bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="dravexls_io")
installed = os.path.join(os.environ["BLENDER_USER_SCRIPTS"], "addons", "dravexls_io", "__init__.py")
if not os.path.isfile(installed):
    problems.append(f"the add-on is not installed in {installed}")
if zip_path != "-":
    bpy.context.preferences.addons["dravexls_io"].preferences.programs = programs
else:
    # No programs folder set: the add-on of an installed tree finds the programs
    # of that tree.
    import dravexls_io.programs
    found = dravexls_io.programs.find("dravexls-gltf")
    if found != os.path.join(programs, "dravexls-gltf"):
        problems.append(f"dravexls-gltf found at {found}")
for o in list(bpy.data.objects):
    bpy.data.objects.remove(o)


def import_example(path=example, kill=False):
    return bpy.ops.import_scene.dravexls(filepath=path, kill=kill, textures=textures)


def records(name):
    """Blender position (rounded to 1/1000) -> record, of one object's vertices."""
    mesh = bpy.data.objects[name].data
    a = mesh.attributes["dravexls_record"]
    return {tuple(round(c, 3) for c in v.co): a.data[v.index].value for v in mesh.vertices}


def obj_vertices(scene):
    """dravexls-obj's v lines of a scene file, as (mesh block position, line)."""
    folder = os.path.join(out, "obj-" + os.path.basename(scene))
    os.makedirs(folder, exist_ok=True)
    text = subprocess.run([os.path.join(programs, "dravexls-obj"), scene], cwd=folder, check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    group, lines = None, []
    for line in text.splitlines():
        if line.startswith("# Vertex-Area ") and " @ " in line:
            group = int(line.split(" @ ")[1], 16)
        elif line.startswith("v "):
            lines.append((group, line))
    return lines


def check_import(kill):
    result = import_example(kill=kill)
    if result != {"FINISHED"}:
        problems.append(f"import: {result}")
        return
    expected = {
        "example.4ds": None, "world": "example.4ds", "ground": "world",
        "example.4ds collision": None, "ground-colonly": "example.4ds collision",
        "village": "world", "house": "village", "barn": "village", "tower": "world",
    }
    if not kill:
        expected.update({"example.4ds lower levels-noimp": None, "tower-lod1": "example.4ds lower levels-noimp",
                         "tower-lod2": "example.4ds lower levels-noimp"})
    objects = {o.name: o for o in bpy.data.objects}
    if sorted(objects) != sorted(expected):
        problems.append(f"objects {sorted(objects)}, expected {sorted(expected)}")
        return
    for name, parent in expected.items():
        got = objects[name].parent.name if objects[name].parent else None
        if got != parent:
            problems.append(f"{name}: parent {got}, expected {parent}")
    props = objects["house"].get("dravexls")
    if props is None or props.get("row") != 4 or props.get("mesh_pos") != "0x000002b6":
        problems.append(f"house: custom properties {dict(props) if props else None}")
    if objects["example.4ds"].get("dravexls_source") != example or \
            bpy.context.scene.get("dravexls_source") != example:
        problems.append("the scene file is not remembered")
    materials = sorted({s.material.name for o in objects.values() for s in o.material_slots if s.material})
    suffix = materials[0][8:] if materials else ""
    if materials != [f"drxmat0{i}{suffix}" for i in range(4)] or len(suffix) != 9 or suffix[0] != "-":
        problems.append(f"materials {materials}")
    if textures:
        # The textured materials whose picture the folder has (any case) hold it
        # embedded, the example's 64 x 64 pixels; the others none.
        present = {n.lower() for n in os.listdir(textures)}
        for m, picture in (("drxmat00", "ground.bmp"), ("drxmat01", "brick wall.bmp"), ("drxmat02", "roof.bmp")):
            images = [n.image for n in bpy.data.materials[m + suffix].node_tree.nodes if n.type == "TEX_IMAGE" and n.image]
            embedded = bool(images) and tuple(images[0].size) == (64, 64) and bool(images[0].packed_file)
            if embedded != (picture in present):
                problems.append(f"{m}: embedded image {embedded}, {picture} in the folder {picture in present}")
    # Ground: the mesh block at 0x16f, vertex i's record at 0x16f + 2 + 32 i; its
    # OBJ vertices (20, 0, -20), (-20, 0, -20), (-20, 0, 20), (20, 0, 20) and, for the
    # collision triangle only, (0, 0.5, 0), in Blender (x, -z, y).
    want = {(20.0, 20.0, 0.0): 0x171, (-20.0, 20.0, 0.0): 0x191, (-20.0, -20.0, 0.0): 0x1b1,
            (20.0, -20.0, 0.0): 0x1d1}
    if records("ground") != want:
        problems.append(f"ground: records {records('ground')}")
    want = {(20.0, 20.0, 0.0): 0x171, (-20.0, 20.0, 0.0): 0x191, (0.0, 0.0, 0.5): 0x1f1}
    if records("ground-colonly") != want:
        problems.append(f"ground-colonly: records {records('ground-colonly')}")
    # Every box corner is three records of three faces, told apart by their
    # normals: 24 different records, those of the house's block at 0x2b6.
    house = sorted(bpy.data.objects["house"].data.attributes["dravexls_record"].data[i].value for i in range(24))
    if house != [0x2b8 + 32 * i for i in range(24)]:
        problems.append(f"house: records {house}")
    if not kill:
        # The pyramid's top, OBJ (8, 5, 6) (x of the file negated, then placed 8 along).
        if records("tower-lod1").get((8.0, -6.0, 5.0)) != 0xd2e:
            problems.append(f"tower-lod1: records {records('tower-lod1')}")


def export(name):
    target = os.path.join(out, name)
    return target, bpy.ops.export_scene.dravexls(filepath=target, source=example)


if mode in ("all", "kill"):
    check_import(mode == "kill")
    # The options given are remembered for the next import.
    prefs = bpy.context.preferences.addons["dravexls_io"].preferences
    if (prefs.kill, prefs.textures) != (mode == "kill", textures):
        problems.append(f"preferences kill {prefs.kill} textures {prefs.textures!r}")
elif mode == "damaged":
    # A programs folder without the program: an error report that names it.
    prefs = bpy.context.preferences.addons["dravexls_io"].preferences
    prefs.programs = out
    try:
        problems.append(f"imported without dravexls-gltf: {import_example()}")
    except RuntimeError as e:
        if f"dravexls-gltf not found ({out})" not in str(e) or "Traceback" in str(e):
            problems.append(f"no program: {e}")
    prefs.programs = programs
    # A scene that is not there: an error report with the program's message, and
    # no traceback.
    try:
        result = import_example(os.path.join(out, "missing.4ds"))
        problems.append(f"a missing scene imported: {result}")
    except RuntimeError as e:
        message = str(e)
        if "Traceback" in message or "dravexls-gltf: ERROR" not in message or "not converted" not in message:
            problems.append(f"missing scene: {message}")
    if len(bpy.data.objects):
        problems.append("missing scene: objects were made")
    # A scene cut short: what converts is imported, the program's message is a
    # warning (the test looks for it in Blender's output).
    cut = os.path.join(out, "cut.4ds")
    with open(example, "rb") as f, open(cut, "wb") as g:
        g.write(f.read(300))
    result = import_example(cut)
    if result != {"FINISHED"}:
        problems.append(f"a scene cut short: {result}")
elif mode == "same":
    import_example()
    target, result = export("same.4ds")
    if result != {"FINISHED"}:
        problems.append(f"export: {result}")
elif mode in ("moved", "added", "two"):
    import_example()
    if mode == "two":
        # A copy of the example imported too: its objects get names ending in .001,
        # and its tower's edit is not the example's.
        copy = os.path.join(out, "copy.4ds")
        with open(example, "rb") as f, open(copy, "wb") as g:
            g.write(f.read())
        import_example(copy)
        other = bpy.data.objects["tower.001"].data
        next(v for v in other.vertices if other.attributes["dravexls_record"].data[v.index].value == 0x9d7).co.z += 1
    tower = bpy.data.objects["tower"].data
    first = next(v for v in tower.vertices if tower.attributes["dravexls_record"].data[v.index].value == 0x9d7)
    first.co.z += 0.25
    if mode == "moved":
        house = bpy.data.objects["house"]
        house.matrix_world = Matrix.Translation((1, 0, 0)) @ house.matrix_world
    elif mode == "added":
        bm = bmesh.new()
        barn = bpy.data.objects["barn"].data
        bm.from_mesh(barn)
        bm.verts.new((0, 0, 0))
        bm.to_mesh(barn)
        bm.free()
        bm = bmesh.new()
        lod = bpy.data.objects["tower-lod1"].data
        bm.from_mesh(lod)
        bm.verts.ensure_lookup_table()
        bmesh.ops.delete(bm, geom=[bm.verts[0]], context="VERTS")
        bm.to_mesh(lod)
        bm.free()
        # A duplicate of a vertex carries its record: the copy, moved, is left out.
        bm = bmesh.new()
        lod = bpy.data.objects["tower-lod2"].data
        bm.from_mesh(lod)
        bm.verts.ensure_lookup_table()
        copy = bmesh.ops.duplicate(bm, geom=[bm.verts[1]])["geom"][0]
        copy.co.x += 3
        bm.to_mesh(lod)
        bm.free()
    target, result = export(mode + ".4ds")
    if result != {"FINISHED"}:
        problems.append(f"export: {result}")
    before, after = obj_vertices(example), obj_vertices(target)
    if len(before) != len(after):
        problems.append(f"{len(after)} v lines, {len(before)} before")
    changed = []
    for (group, old), (_, new) in zip(before, after):
        if old == new:
            continue
        o, n = [float(c) for c in old.split()[1:]], [float(c) for c in new.split()[1:]]
        changed.append((group, o, n))
    # The tower's first vertex, OBJ (7, -3, 5), up by a quarter: Blender's Z is the
    # OBJ's y.
    expected_tower = [(0x9d5, [7.0, -3.0, 5.0], [7.0, -2.75, 5.0])]
    got_tower = [c for c in changed if c[0] == 0x9d5]
    if got_tower != expected_tower:
        problems.append(f"tower: {got_tower}")
    got_house = [c for c in changed if c[0] == 0x2b6]
    if mode == "moved":
        if len(got_house) != 24 or any(abs(n[0] - o[0] - 1) > 2e-6 or n[1:] != o[1:] for _, o, n in got_house):
            problems.append(f"house: {got_house}")
    elif got_house:
        problems.append(f"house moved: {got_house}")
    others = [c for c in changed if c[0] not in (0x9d5, 0x2b6)]
    if others:
        problems.append(f"other vertices moved: {others}")

for p in problems:
    print("addon_check:", p)
if problems:
    sys.exit(1)
print("addon_check: ok")

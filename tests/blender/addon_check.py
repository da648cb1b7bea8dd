# Installs the add-on's ZIP into the Blender user folder of the run (BLENDER_USER_SCRIPTS),
# enables it and runs cases of its import and its export on the example scene, each
# on a fresh import; an export is read back with dravexls-obj and dravexls-hack.
#   blender -b --factory-startup --python-exit-code 1 --python addon_check.py --
#       ZIP PROGRAMS EXAMPLE.4ds OUT_FOLDER CASE[,CASE...] [TEXTURES]
# ZIP "-": the add-on is already in the user folder, and must find the programs in
# PROGRAMS by itself. Each case prints "addon_check: CASE ok", "addon_check: CASE
# skipped: WHY" (dravexls-patch lacks what the case needs) or its problems. The
# cases are the names in CASES below; "generated" takes the scenes of the folder
# in the environment variable DRX_SCENES.
import filecmp
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import bmesh
import bpy
from mathutils import Matrix, Vector

args = sys.argv[sys.argv.index("--") + 1:]
zip_path, programs, example, out, cases = args[:5]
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

INDEX = "_DRAVEXLS_INDEX"
# The example's mesh blocks in file order, as dravexls-obj and dravexls-hack list them.
BLOCKS = ["ground", "house", "barn", "tower", "tower-lod1", "tower-lod2"]


class Skip(Exception):
    pass


def reset():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images):
        for item in list(collection):
            collection.remove(item)
    if "dravexls_source" in bpy.context.scene:
        del bpy.context.scene["dravexls_source"]


def import_example(path=example, lower_levels=True):
    return bpy.ops.import_scene.dravexls(filepath=path, lower_levels=lower_levels, textures=textures)


def indices(name):
    """Blender position (rounded to 1/1000) -> index, of one object's vertices."""
    mesh = bpy.data.objects[name].data
    a = mesh.attributes[INDEX]
    return {tuple(round(c, 3) for c in v.co): a.data[v.index].value for v in mesh.vertices}


def run_program(name, scene):
    folder = os.path.join(out, "run-" + name)
    os.makedirs(folder, exist_ok=True)
    p = subprocess.run([os.path.join(programs, name), scene], cwd=folder, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    text = p.stdout.decode()
    if p.returncode != 0 or "ERROR" in text or p.stderr:
        raise AssertionError(f"{name} {scene}: status {p.returncode} {p.stderr.decode()!r}")
    return text


def obj_blocks(scene):
    """dravexls-obj's mesh blocks of a scene file, in file order: each a dict of
    v, vn, vt (float triples and pairs, placed) and f (block-local corner triples
    with their material, the drawn triangles alone)."""
    blocks, base = [], 0
    for line in run_program("dravexls-obj", scene).splitlines():
        if line.startswith("# Vertex-Area "):
            if blocks:
                base += len(blocks[-1]["v"])
            blocks.append({"v": [], "vn": [], "vt": [], "f": []})
            material = None
        elif line.startswith("usemtl "):
            material = line.split()[1]
        elif line.split(" ", 1)[0] in ("v", "vn", "vt"):
            kind, *values = line.split()
            blocks[-1][kind].append(tuple(float(c) for c in values))
        elif line.startswith("f "):
            corners = tuple(int(c.split("/")[0]) - 1 - base for c in line.split()[1:])
            blocks[-1]["f"].append((material, corners))
    return blocks


def hack_counts(scene):
    """dravexls-hack's view of a scene file: (material count, texture names, [per
    mesh block (vertex count, [(material number, triangle count)])])."""
    materials, names, blocks = None, [], []
    count = None
    for line in run_program("dravexls-hack", scene).splitlines():
        if line.startswith("# Pos: ") and " material: " in line:
            materials = int(line.split("(")[-1].rstrip(")"))
        elif "--> Filename1[" in line:
            names.append(line.split("] = ", 1)[1])
        elif line.startswith("# Number of vertices in block: "):
            blocks.append((int(line.split(": ")[1].split()[0]), []))
        elif line.startswith("# Number of triangles in block "):
            count = int(line.split(" = ")[1].split()[0])
        elif line.startswith("# pre-read: tri-material: "):
            blocks[-1][1].append((int(line.split("(")[1].split(")")[0]), count))
    return materials, names, blocks


def export(name, source=example, **options):
    """Exports to OUT/name: (path, result, the error text or "")."""
    target = os.path.join(out, name)
    try:
        result = bpy.ops.export_scene.dravexls(filepath=target, source=source, **options)
        return target, result, ""
    except RuntimeError as e:
        text = str(e)
        for option in ("--gltf", "--textures-out"):
            if f"unknown option {option}" in text:
                raise Skip(f"dravexls-patch has no {option}")
        folder = options.get("textures_out")
        if folder and f"dravexls-patch: cannot write {folder}/" in text and os.access(folder, os.W_OK):
            raise Skip(f"dravexls-patch --textures-out writes no picture into {folder} where none is yet")
        return target, {"CANCELLED"}, text


def exported(name, **options):
    """Exports to OUT/name; the path, problems noted when the export did not finish."""
    target, result, error = export(name, **options)
    if result != {"FINISHED"} or not os.path.isfile(target):
        raise AssertionError(f"export {result}: {error}")
    return target


def near(a, b, tolerance):
    return len(a) == len(b) and all(abs(x - y) <= tolerance * max(1.0, abs(y)) for x, y in zip(a, b))


def expect_block(name, new, expected, tolerance=2e-6):
    """A dravexls-obj block as expected: the same faces, every value within
    tolerance (relative above 1)."""
    if new["f"] != expected["f"] or len(new["v"]) != len(expected["v"]):
        raise AssertionError(f"{name}: faces or vertex count changed")
    for kind in ("v", "vn", "vt"):
        if any(not near(a, b, tolerance) for a, b in zip(new[kind], expected[kind])):
            raise AssertionError(f"{name}: {kind} {new[kind]}, expected {expected[kind]}")


def triangles(block):
    """A dravexls-obj block's drawn triangles: (material, three corners of
    position + normal + texture coordinate)."""
    return [(m, [block["v"][i] + block["vn"][i] + block["vt"][i] for i in corners]) for m, corners in block["f"]]


def expect_triangles(name, new, expected, tolerance=2e-6):
    """The triangles of a block as expected, in any order and from any corner on,
    winding kept: a rebuilt block may order and split its vertex records as
    Blender's exporter did."""
    left = triangles(new)
    for material, face in triangles(expected):
        for k, (m, f) in enumerate(left):
            if m == material and any(all(near(f[(r + j) % 3], face[j], tolerance) for j in range(3)) for r in range(3)):
                del left[k]
                break
        else:
            raise AssertionError(f"{name}: no triangle {material} {face} among {triangles(new)}")
    if left:
        raise AssertionError(f"{name}: {len(left)} triangles more than expected: {left}")


def expect_blocks(new, expected, changed):
    """Every block of new as in expected, lists of dravexls-obj blocks; the names in
    changed are checked by the case itself."""
    if len(new) != len(expected):
        raise AssertionError(f"{len(new)} mesh blocks, {len(expected)} expected")
    for name, n, e in zip(BLOCKS, new, expected):
        if name not in changed:
            expect_block(name, n, e)


def placed(block, position=lambda p: p, normal=lambda n: n):
    """A dravexls-obj block with its positions and normals mapped."""
    return {"v": [position(p) for p in block["v"]], "vn": [normal(n) for n in block["vn"]],
            "vt": block["vt"], "f": block["f"]}


def mesh_of(name):
    return bpy.data.objects[name].data


def with_bmesh(name, edit):
    mesh = mesh_of(name)
    bm = bmesh.new()
    bm.from_mesh(mesh)
    bm.verts.ensure_lookup_table()
    bm.faces.ensure_lookup_table()
    edit(bm)
    bm.to_mesh(mesh)
    bm.free()
    mesh.update()


def index_of(name, vertex):
    return int(mesh_of(name).attributes[INDEX].data[vertex].value)


def check_import(lower_levels):
    cwd_before = set(os.listdir("."))
    result = import_example(lower_levels=lower_levels)
    if result != {"FINISHED"}:
        raise AssertionError(f"import: {result}")
    # The programs ran in a temporary folder: no texture copy script here.
    if set(os.listdir(".")) != cwd_before:
        problems.append(f"files left in the current folder: {sorted(set(os.listdir('.')) - cwd_before)}")
    expected = {
        "example.4ds": None, "world": "example.4ds", "ground": "world",
        "example.4ds collision": None, "ground-colonly": "example.4ds collision",
        "village": "world", "house": "village", "barn": "village", "tower": "world",
    }
    if lower_levels:
        expected.update({"example.4ds lower levels-noimp": None, "tower-lod1": "example.4ds lower levels-noimp",
                         "tower-lod2": "example.4ds lower levels-noimp"})
    objects = {o.name: o for o in bpy.data.objects}
    if sorted(objects) != sorted(expected):
        raise AssertionError(f"objects {sorted(objects)}, expected {sorted(expected)}")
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
    # Names unique to the scene: drxmatNN, "-" and 8 characters of the scene's.
    materials = sorted({s.material.name for o in objects.values() for s in o.material_slots if s.material})
    suffix = materials[0][8:] if materials else ""
    if materials != [f"drxmat0{i}{suffix}" for i in range(4)] or len(suffix) != 9 or suffix[0] != "-":
        problems.append(f"materials {materials}")
    temporary = os.path.join(os.path.realpath(tempfile.gettempdir()), "dravexls-")
    for image in bpy.data.images:
        # Every picture the import read is in the .blend; none points into the
        # program's temporary folder, gone after the import.
        path = os.path.realpath(bpy.path.abspath(image.filepath)) if image.filepath else ""
        if image.packed_file is None and path.startswith(temporary):
            problems.append(f"image {image.name}: {image.filepath} in the import's temporary folder")
    if textures:
        # The textured materials whose picture the folder has (any case) hold it
        # packed, the example's 64 x 64 pixels; the others none.
        present = {n.lower() for n in os.listdir(textures)}
        for m, picture in (("drxmat00", "ground.bmp"), ("drxmat01", "brick wall.bmp"), ("drxmat02", "roof.bmp")):
            material = next((x for x in bpy.data.materials if x.name.startswith(m)), None)
            images = [n.image for n in material.node_tree.nodes if n.type == "TEX_IMAGE" and n.image] if material else []
            embedded = bool(images) and tuple(images[0].size) == (64, 64) and bool(images[0].packed_file)
            if embedded != (picture in present):
                problems.append(f"{m}: packed image {embedded}, {picture} in the folder {picture in present}")
    # Ground: the mesh block at 0x16f, vertex i's record at 0x16f + 2 + 32 i; its
    # OBJ vertices (20, 0, -20), (-20, 0, -20), (-20, 0, 20), (20, 0, 20) and, for the
    # collision triangle only, (0, 0.5, 0), in Blender (x, -z, y).
    want = {(20.0, 20.0, 0.0): 0, (-20.0, 20.0, 0.0): 1, (-20.0, -20.0, 0.0): 2, (20.0, -20.0, 0.0): 3}
    if indices("ground") != want:
        problems.append(f"ground: indices {indices('ground')}")
    want = {(20.0, 20.0, 0.0): 0, (-20.0, 20.0, 0.0): 1, (0.0, 0.0, 0.5): 4}
    if indices("ground-colonly") != want:
        problems.append(f"ground-colonly: indices {indices('ground-colonly')}")
    # Every box corner is three records of three faces, told apart by their
    # normals: the 24 records of the house's block, each once.
    a = mesh_of("house").attributes[INDEX]
    if a.data_type != "FLOAT" or a.domain != "POINT":
        problems.append(f"house: {INDEX} is {a.data_type} on {a.domain}")
    house = sorted(a.data[i].value for i in range(len(a.data)))
    if house != [float(i) for i in range(24)]:
        problems.append(f"house: indices {house}")
    if lower_levels:
        # The pyramid's top, OBJ (8, 5, 6) (x of the file negated, then placed 8
        # along): the block's first record.
        if indices("tower-lod1").get((8.0, -6.0, 5.0)) != 0:
            problems.append(f"tower-lod1: indices {indices('tower-lod1')}")


def case_import():
    check_import(True)
    label = bpy.ops.import_scene.dravexls.get_rna_type().properties["lower_levels"].name
    if label != "Lower levels of detail":
        problems.append(f"the import's option reads {label!r}")


def case_highest():
    check_import(False)
    # The options given are remembered for the next import.
    prefs = bpy.context.preferences.addons["dravexls_io"].preferences
    if (prefs.lower_levels, prefs.textures) != (False, textures):
        problems.append(f"preferences lower levels {prefs.lower_levels} textures {prefs.textures!r}")


def expect_error(call, *parts):
    try:
        result = call()
    except RuntimeError as e:
        message = str(e)
        if "Traceback" in message or any(p not in message for p in parts):
            problems.append(f"error report {message!r}, expected {parts}")
        return message
    problems.append(f"no error report ({result}), expected {parts}")
    return ""


def case_damaged():
    # A programs folder without the program: an error report that names it.
    prefs = bpy.context.preferences.addons["dravexls_io"].preferences
    prefs.programs = out
    expect_error(import_example, f"dravexls-gltf not found ({out})")
    prefs.programs = programs
    # A scene that is not there: an error report with the program's message.
    expect_error(lambda: import_example(os.path.join(out, "missing.4ds")), "dravexls-gltf: ERROR",
                 "missing.4ds: not converted")
    # A text file: no scene, no object.
    text = os.path.join(out, "notes.txt")
    with open(text, "w") as f:
        f.write("a text file, not a scene\n")
    expect_error(lambda: import_example(text), "notes.txt: no 4DS scene found")
    if len(bpy.data.objects):
        problems.append(f"objects were made: {[o.name for o in bpy.data.objects]}")
    # A scene cut short before its first node record (at 0xe9): refused, the
    # program's message an error.
    cut = os.path.join(out, "cut.4ds")
    with open(example, "rb") as f, open(cut, "wb") as g:
        g.write(f.read(300))
    expect_error(lambda: import_example(cut), "cut.4ds: no 4DS scene found",
                 "dravexls-gltf: **ERROR** unexpected end of file @ 0000012c")
    # Cut in the house's mesh block (0x2b6): what converts is imported, the
    # program's message is a warning (the test looks for it in Blender's output).
    with open(example, "rb") as f, open(cut, "wb") as g:
        g.write(f.read(0x300))
    result = import_example(cut)
    if result != {"FINISHED"} or "ground" not in bpy.data.objects:
        problems.append(f"a scene cut short: {result}, objects {sorted(bpy.data.objects.keys())}")


def same_bytes(path):
    with open(path, "rb") as f, open(example, "rb") as g:
        return f.read() == g.read()


def case_same():
    import_example()
    for name in ("same1.4ds", "same2.4ds"):
        if not same_bytes(exported(name)):
            problems.append(f"{name}: not the example's bytes")
    # Saved and opened again: the indices, custom properties and pictures are in
    # the .blend.
    blend = os.path.join(out, "same.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    bpy.ops.wm.open_mainfile(filepath=blend)
    if not same_bytes(exported("same3.4ds")):
        problems.append("same3.4ds (after the .blend was opened again): not the example's bytes")


def case_moved():
    # The house 1 along Blender's X, the OBJ's x; one tower vertex a quarter up
    # Blender's Z, the OBJ's y. Normals stay.
    before = obj_blocks(example)
    import_example()
    house = bpy.data.objects["house"]
    house.matrix_world = Matrix.Translation((1, 0, 0)) @ house.matrix_world
    tower = mesh_of("tower")
    first = next(v for v in tower.vertices if tower.attributes[INDEX].data[v.index].value == 0)
    first.co.z += 0.25
    # Hidden in the viewport either way, both are still written.
    house.hide_set(True)
    bpy.data.objects["tower"].hide_viewport = True
    new = obj_blocks(exported("moved.4ds"))
    if not house.hide_get() or not bpy.data.objects["tower"].hide_viewport:
        problems.append("hidden objects shown after the export")
    expect_blocks(new, before, {"house", "tower"})
    expect_triangles(BLOCKS[1], new[1], placed(before[1], lambda p: (p[0] + 1, p[1], p[2])), 2e-6)
    want = placed(before[3])
    want["v"][0] = (7.0, -2.75, 5.0)
    if before[3]["v"][0] != (7.0, -3.0, 5.0):
        problems.append(f"tower: first vertex {before[3]['v'][0]}")
    expect_triangles(BLOCKS[3], new[3], want)


def case_moved_levels():
    # The tower 3 along Blender's Y, the OBJ's -z: its lower levels, placed by its
    # node record, move with it.
    before = obj_blocks(example)
    import_example()
    tower = bpy.data.objects["tower"]
    tower.matrix_world = Matrix.Translation((0, 3, 0)) @ tower.matrix_world
    new = obj_blocks(exported("moved-levels.4ds"))
    expect_blocks(new, before, {"tower", "tower-lod1", "tower-lod2"})
    for i in (3, 4, 5):
        expect_triangles(BLOCKS[i], new[i], placed(before[i], lambda p: (p[0], p[1], p[2] - 3)))


def expect_record_alone(target, record):
    """The exported scene differs from the example only in the ten transform
    floats of the node record at `record`: the edit is written there and every
    mesh block keeps its bytes."""
    with open(example, "rb") as a, open(target, "rb") as b:
        old, new = a.read(), b.read()
    if len(old) != len(new):
        raise AssertionError(f"{target}: {len(new)} bytes, the example has {len(old)}")
    outside = [i for i in range(len(old)) if old[i] != new[i] and not record <= i < record + 40]
    if outside:
        raise AssertionError(f"{target}: bytes outside the node record at {record:08x} changed, from {outside[0]:08x} on")
    if old == new:
        raise AssertionError(f"{target}: the node record at {record:08x} is not written")


def case_rotated():
    # The barn turned 90 degrees about Blender's Z (the OBJ's y) through the world's
    # origin: OBJ (x, y, z) -> (z, y, -x), normals alike; written to the barn's node
    # record, its block kept.
    before = obj_blocks(example)
    import_example()
    barn = bpy.data.objects["barn"]
    barn.matrix_world = Matrix.Rotation(math.pi / 2, 4, "Z") @ barn.matrix_world
    target = exported("rotated.4ds")
    new = obj_blocks(target)
    expect_blocks(new, before, {"barn"})
    turn = lambda p: (p[2], p[1], -p[0])  # noqa: E731
    expect_triangles(BLOCKS[2], new[2], placed(before[2], turn, turn), 1e-5)
    expect_record_alone(target, 0x60F)


def case_scaled():
    # The tower twice its size about the world's origin, its lower levels with it
    # (they are placed by its node record, where the scale is written); normals stay.
    before = obj_blocks(example)
    import_example()
    tower = bpy.data.objects["tower"]
    tower.matrix_world = Matrix.Scale(2, 4) @ tower.matrix_world
    target = exported("scaled.4ds")
    new = obj_blocks(target)
    expect_blocks(new, before, {"tower", "tower-lod1", "tower-lod2"})
    double = lambda p: tuple(2 * c for c in p)  # noqa: E731
    for i in (3, 4, 5):
        expect_triangles(BLOCKS[i], new[i], placed(before[i], double), 1e-5)
    expect_record_alone(target, 0x99E)


def set_loop_uvs(name, vertex, uv):
    mesh = mesh_of(name)
    layer = mesh.uv_layers[0]
    for loop in mesh.loops:
        if loop.vertex_index == vertex:
            layer.data[loop.index].uv = uv


def case_uv():
    # A barn vertex's texture coordinate set to Blender's (0.25, 0.75): the record's
    # (u, 1 - v) = (0.25, 0.25), which dravexls-obj writes as vt 0.25 -0.25.
    before = obj_blocks(example)
    import_example()
    index = index_of("barn", 0)
    set_loop_uvs("barn", 0, (0.25, 0.75))
    new = obj_blocks(exported("uv.4ds"))
    expect_blocks(new, before, {"barn"})
    want = placed(before[2])
    want["vt"][index] = (0.25, -0.25)
    expect_triangles(BLOCKS[2], new[2], want)


def case_normals():
    # Every house normal set to Blender's +Z, the OBJ's +y, as custom split normals
    # (which Blender keeps to within 1e-4: two 16-bit angles in each corner's frame).
    before = obj_blocks(example)
    import_example()
    mesh = mesh_of("house")
    mesh.use_auto_smooth = True
    world = bpy.data.objects["house"].matrix_world.to_3x3()
    local = (world.inverted() @ Vector((0, 0, 1))).normalized()
    mesh.normals_split_custom_set([tuple(local)] * len(mesh.loops))
    new = obj_blocks(exported("normals.4ds"))
    expect_blocks(new, before, {"house"})
    expect_triangles("house", new[1], placed(before[1], normal=lambda n: (0.0, 1.0, 0.0)), 1e-4)


def case_extrude():
    # One barn triangle extruded 1 along its normal: its three new side quads
    # are 6 triangles more, 12 + 6; the cap takes the triangle's place.
    before = obj_blocks(example)
    import_example()

    def extrude(bm):
        face = bm.faces[0]
        geom = bmesh.ops.extrude_face_region(bm, geom=[face])["geom"]
        moved = [g for g in geom if isinstance(g, bmesh.types.BMVert)]
        bmesh.ops.translate(bm, vec=face.normal * 1, verts=moved)
        bmesh.ops.delete(bm, geom=[face], context="FACES_ONLY")
    with_bmesh("barn", extrude)
    target = exported("extrude.4ds")
    new = obj_blocks(target)
    expect_blocks(new, before, {"barn"})
    if len(new[2]["f"]) != 18:
        problems.append(f"barn: {len(new[2]['f'])} triangles, 18 expected")
    _, _, blocks = hack_counts(target)
    if sum(c for _, c in blocks[2][1]) != 18:
        problems.append(f"barn: triangle blocks {blocks[2]}")


def case_subdivide():
    # Every barn edge cut once: each of its 12 triangles four, 48.
    before = obj_blocks(example)
    import_example()
    with_bmesh("barn", lambda bm: bmesh.ops.subdivide_edges(bm, edges=bm.edges[:], cuts=1, use_grid_fill=True))
    target = exported("subdivide.4ds")
    new = obj_blocks(target)
    expect_blocks(new, before, {"barn"})
    if len(new[2]["f"]) != 48:
        problems.append(f"barn: {len(new[2]['f'])} triangles, 48 expected")
    # The barn's box spans what it spanned.
    for k in range(3):
        if min(v[k] for v in new[2]["v"]) != min(v[k] for v in before[2]["v"]) or \
                max(v[k] for v in new[2]["v"]) != max(v[k] for v in before[2]["v"]):
            problems.append(f"barn: extent along axis {k} changed")


def case_deleted():
    # One house triangle deleted (faces only); the pyramid top of tower-lod1
    # deleted (a vertex, with its four triangles), its base square left.
    before = obj_blocks(example)
    import_example()
    with_bmesh("house", lambda bm: bmesh.ops.delete(bm, geom=[bm.faces[0]], context="FACES_ONLY"))
    top = next(v.index for v in mesh_of("tower-lod1").vertices if index_of("tower-lod1", v.index) == 0)
    with_bmesh("tower-lod1", lambda bm: bmesh.ops.delete(bm, geom=[bm.verts[top]], context="VERTS"))
    target = exported("deleted.4ds")
    new = obj_blocks(target)
    expect_blocks(new, before, {"house", "tower-lod1"})
    if len(new[1]["f"]) != len(before[1]["f"]) - 1:
        problems.append(f"house: {len(new[1]['f'])} triangles, {len(before[1]['f'])} before")
    lod = [f for f in before[4]["f"] if 0 not in f[1]]
    if len(new[4]["f"]) != len(lod) or len(new[4]["v"]) > 4 or (8.0, 5.0, 6.0) in new[4]["v"]:
        problems.append(f"tower-lod1: faces {new[4]['f']}, vertices {len(new[4]['v'])}")


def case_material():
    # A house triangle of the wall (drxmat01, 10 triangles) given the roof's
    # material (drxmat02, 2): the triangle blocks of 9 and 3, in the order they were.
    import_example()
    mesh = mesh_of("house")
    wall = next(p for p in mesh.polygons if mesh.materials[p.material_index].name.startswith("drxmat01"))
    wall.material_index = next(i for i, m in enumerate(mesh.materials) if m.name.startswith("drxmat02"))
    target = exported("material.4ds")
    _, _, blocks = hack_counts(target)
    if blocks[1][1] != [(2, 9), (3, 3)]:
        problems.append(f"house: triangle blocks {blocks[1][1]}")
    faces = obj_blocks(target)[1]["f"]
    if [m for m, _ in faces].count("drxmat02") != 3:
        problems.append(f"house: faces {faces}")


def case_new_material():
    # Two barn triangles given a new material with a new 4 x 2 picture: a fifth
    # material whose texture is the picture's name, written as a BMP by
    # --textures-out.
    import_example()
    image = bpy.data.images.new("paint.bmp", 4, 2)
    image.pixels = [0.0, 0.5, 1.0, 1.0] * 8
    material = bpy.data.materials.new("paint")
    material.use_nodes = True
    node = material.node_tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    bsdf = material.node_tree.nodes["Principled BSDF"]
    material.node_tree.links.new(node.outputs["Color"], bsdf.inputs["Base Color"])
    mesh = mesh_of("barn")
    mesh.materials.append(material)
    for p in mesh.polygons[:2]:
        p.material_index = len(mesh.materials) - 1
    # Without a folder for the pictures the material is written all the same.
    for name, options in (("new-material.4ds", {}), ("new-picture.4ds", {"textures_out": "new-textures"})):
        if options:
            folder = os.path.join(out, "new-textures")
            os.makedirs(folder, exist_ok=True)
            options["textures_out"] = folder
        materials, names, blocks = hack_counts(exported(name, **options))
        if materials != 5 or "paint.bmp" not in names:
            problems.append(f"{name}: materials {materials}, textures {names}")
        if (5, 2) not in blocks[2][1]:
            problems.append(f"{name}: barn: triangle blocks {blocks[2][1]}")
    picture = os.path.join(folder, "paint.bmp")
    if not os.path.isfile(picture):
        problems.append(f"no {picture}: {os.listdir(folder)}")
    else:
        with open(picture, "rb") as f:
            bmp = f.read()
        # BITMAPINFOHEADER: width 4, height 2, 24 or 32 bits a pixel; the first pixel
        # the image's (0, 0.5, 1) as blue, green, red bytes (0.5 is 127 or 128).
        at = struct.unpack_from("<I", bmp, 10)[0] if len(bmp) >= 14 else 0
        if bmp[:2] != b"BM" or bmp[18:26] != b"\x04\0\0\0\x02\0\0\0" or bmp[28] not in (24, 32) or \
                bmp[at:at + 3] not in (b"\xff\x80\x00", b"\xff\x7f\x00"):
            problems.append(f"{picture}: {bmp[:64]!r}")


def case_edit_mode():
    # The house in Edit Mode, a vertex moved there and not yet written to the
    # mesh: the export writes the move and leaves the house in Edit Mode.
    before = obj_blocks(example)
    import_example()
    house = bpy.data.objects["house"]
    bpy.context.view_layer.objects.active = house
    house.select_set(True)
    bpy.ops.object.mode_set(mode="EDIT")
    bm = bmesh.from_edit_mesh(house.data)
    for v in bm.verts:
        v.co.z += 0.5
    bmesh.update_edit_mesh(house.data)
    try:
        target = exported("edit-mode.4ds")
    finally:
        # Edit Mode again after the export, whether it wrote or not.
        if house.mode != "EDIT":
            problems.append(f"house: mode {house.mode} after the export")
    bpy.ops.object.mode_set(mode="OBJECT")
    new = obj_blocks(target)
    expect_blocks(new, before, {"house"})
    # Up along the house's own Z: the village turns it, so its world move is its
    # matrix's third column times a half.
    up = house.matrix_world.to_3x3() @ Vector((0, 0, 0.5))
    shift = (up.x, up.z, -up.y)
    expect_triangles(BLOCKS[1], new[1], placed(before[1], lambda p: tuple(c + d for c, d in zip(p, shift))), 1e-5)


def copy_of_example(name):
    path = os.path.join(out, name)
    shutil.copyfile(example, path)
    return path


def expect_refused(name, source, *parts):
    target, result, error = export(name, source=source)
    if result == {"FINISHED"} or any(p not in error for p in parts) or "Traceback" in error:
        problems.append(f"{name}: {result} {error!r}, expected an error report naming {parts}")
    if os.path.exists(target):
        problems.append(f"{name}: written")


def case_wrong_original():
    # The objects of the example exported into another scene file: one a block
    # longer, and a copy of the example with one vertex moved by another tool
    # after the import (the same size: its bytes tell).
    copy = copy_of_example("imported.4ds")
    import_example(copy)
    other = os.path.join(out, "other.4ds")
    with open(example, "rb") as f, open(other, "wb") as g:
        g.write(f.read() + b"\0\0\0\0")
    expect_refused("wrong.4ds", other, "other.4ds")
    with open(copy, "r+b") as f:
        # The first float of the ground's first vertex record (0x171).
        f.seek(0x171)
        f.write(b"\0\0\x80\x3f")
    expect_refused("changed.4ds", copy, "imported.4ds")


def case_duplicate():
    # Shift+D on the house, the copy moved: the house stays where it was, the
    # copy is named.
    before = obj_blocks(example)
    import_example()
    house = bpy.data.objects["house"]
    copy = house.copy()
    copy.data = house.data.copy()
    house.users_collection[0].objects.link(copy)
    copy.matrix_world = Matrix.Translation((5, 0, 0)) @ house.matrix_world
    target, result, error = export("duplicate.4ds")
    if result != {"FINISHED"}:
        if copy.name not in error:
            problems.append(f"duplicate refused without its name: {error!r}")
        return
    expect_blocks(obj_blocks(target), before, set())


def expect_unchanged_or_named(name, object_name):
    """Exports to OUT/name: the scene as it was, or a refusal that names the
    object."""
    target, result, error = export(name)
    if result == {"FINISHED"}:
        if not same_bytes(target):
            problems.append(f"{name}: the scene changed")
    elif object_name not in error:
        problems.append(f"refused without the object's name: {error!r}")


def case_new_object():
    # A new cube: named as not written, the scene otherwise as it was.
    import_example()
    mesh = bpy.data.meshes.new("crate")
    bm = bmesh.new()
    bmesh.ops.create_cube(bm, size=1)
    bm.to_mesh(mesh)
    bm.free()
    crate = bpy.data.objects.new("crate", mesh)
    bpy.context.scene.collection.objects.link(crate)
    expect_unchanged_or_named("new-object.4ds", "crate")


def case_renamed():
    # The barn renamed: the scene's object records keep their names; the new name
    # is said, the scene otherwise as it was.
    import_example()
    bpy.data.objects["barn"].name = "shed"
    expect_unchanged_or_named("renamed.4ds", "shed")


def case_two():
    # A copy of the example imported too: its objects get names ending in .001,
    # and the export into the example leaves them out by name.
    import_example()
    copy = copy_of_example("copy.4ds")
    import_example(copy)
    other = mesh_of("tower.001")
    other.vertices[0].co.z += 1
    target = exported("two.4ds")
    if not same_bytes(target):
        problems.append("two.4ds: the example changed by the copy's edit")


def case_unwritable():
    # A folder the user may not write: an error report naming the file, no
    # traceback, nothing written.
    import_example()
    folder = os.path.join(out, "locked")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o555)
    if os.access(folder, os.W_OK):
        raise Skip("the user may write any folder")
    target, result, error = export(os.path.join("locked", "new.4ds"))
    if result == {"FINISHED"} or "new.4ds" not in error or "ermission denied" not in error or "Traceback" in error:
        problems.append(f"{result} {error!r}")


def case_generated():
    # Every scene of the folder DRX_SCENES (generated ones) imported, with its
    # lower levels of detail and without them, and exported unedited: the scene's
    # bytes, or no scene to import at all (a copy cut before its first node). A
    # refusal is a problem as much as other bytes are.
    folder = os.environ["DRX_SCENES"]
    written = 0
    for name in sorted(os.listdir(folder)):
        for lower_levels in (True, False):
            reset()
            path = os.path.join(folder, name)
            label = name if lower_levels else f"{name} (highest levels alone)"
            try:
                import_example(path, lower_levels)
            except RuntimeError as e:
                if f"{name}: no 4DS scene found" not in str(e):
                    problems.append(f"{label}: import {str(e).strip()!r}")
                continue
            target, result, error = export(name, source=path)
            if result != {"FINISHED"}:
                problems.append(f"{label}: {error.strip().splitlines()[0]}")
            elif filecmp.cmp(target, path, shallow=False):
                written += 1
            else:
                problems.append(f"{label}: not the scene's bytes")
    if not written:
        problems.append("no scene written back")


CASES = {
    "import": case_import, "highest": case_highest, "damaged": case_damaged, "same": case_same,
    "moved": case_moved, "moved-levels": case_moved_levels, "rotated": case_rotated, "scaled": case_scaled, "uv": case_uv,
    "normals": case_normals, "extrude": case_extrude, "subdivide": case_subdivide, "deleted": case_deleted,
    "material": case_material, "new-material": case_new_material, "edit-mode": case_edit_mode,
    "wrong-original": case_wrong_original, "duplicate": case_duplicate,
    "new-object": case_new_object, "renamed": case_renamed, "two": case_two, "unwritable": case_unwritable,
    "generated": case_generated,
}

failed = bool(problems)
for p in problems:
    print("addon_check:", p)
for case in cases.split(","):
    problems = []
    reset()
    try:
        CASES[case]()
    except Skip as e:
        print(f"addon_check: {case} skipped: {e}")
        continue
    except AssertionError as e:
        problems.append(str(e))
    for p in problems:
        print(f"addon_check: {case}: {p}")
    failed = failed or bool(problems)
    if not problems:
        print(f"addon_check: {case} ok")
sys.exit(1 if failed else 0)

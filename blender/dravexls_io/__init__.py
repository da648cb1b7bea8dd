# Blender add-on: File > Import > 4DS scene through dravexls-gltf, and
# File > Export > 4DS scene, which writes moved vertices back with dravexls-patch.
import os
import shutil
import tempfile
import warnings

import bpy
import numpy
from bpy.props import BoolProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import glb, programs, vertices

bl_info = {
    "name": "dravexls 4DS scenes",
    "author": "dravexls developers",
    "version": (0, 38, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > 4DS scene (.4ds), File > Export > 4DS scene (write back edits)",
    "description": "Imports 4DS game scenes through dravexls-gltf and writes vertex edits back with dravexls-patch",
    "category": "Import-Export",
}

# The Blender scene's custom property with the scene file last imported into it.
SOURCE = "dravexls_source"


class Preferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    programs: StringProperty(
        name="Programs folder", subtype="DIR_PATH", default="",
        description="Folder of dravexls-gltf and dravexls-patch; empty: beside the add-on's install, then PATH")
    textures: StringProperty(name="Texture folder", subtype="DIR_PATH", default="",
                             description="Folder of the scenes' textures; empty: no textures")
    kill: BoolProperty(name="Kill switch", default=False,
                       description="Leave out the lower levels of detail")

    def draw(self, context):
        for name in ("programs", "textures", "kill"):
            self.layout.prop(self, name)


def preferences(context):
    addon = context.preferences.addons.get(__name__)
    return addon.preferences if addon else None


def _program(op, context, name):
    prefs = preferences(context)
    path = programs.find(name, prefs.programs if prefs else "")
    if path is None:
        where = prefs.programs if prefs and prefs.programs else "beside the add-on or on PATH"
        op.report({"ERROR"}, f"{name} not found ({where}): set the programs folder in the add-on's preferences")
    return path


def _report_lines(op, lines, level):
    for line in lines:
        op.report({level}, line)


class _NumpyBool:
    """numpy.bool for Blender 3.4's glTF importer, which still uses the alias numpy
    1.24 removed; set only where it is missing, and taken away again after."""

    def __enter__(self):
        # Asking numpy 1.24 for the alias warns already.
        self.warnings = warnings.catch_warnings()
        self.warnings.__enter__()
        warnings.simplefilter("ignore", FutureWarning)
        self.added = not hasattr(numpy, "bool")
        if self.added:
            numpy.bool = bool
        return self

    def __exit__(self, *exc):
        if self.added:
            del numpy.bool
        self.warnings.__exit__(*exc)
        return False


class IMPORT_SCENE_OT_dravexls(bpy.types.Operator, ImportHelper):
    """Import a 4DS game scene (converted by dravexls-gltf)"""
    bl_idname = "import_scene.dravexls"
    bl_label = "Import 4DS scene"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".4ds"
    filter_glob: StringProperty(default="*.4ds;*.4DS", options={"HIDDEN"})
    kill: BoolProperty(name="Kill switch", default=False,
                       description="Leave out the lower levels of detail")
    textures: StringProperty(name="Texture folder", subtype="DIR_PATH", default="",
                             description="Folder of the scene's textures; empty: no textures")

    def invoke(self, context, event):
        prefs = preferences(context)
        if prefs:
            self.kill, self.textures = prefs.kill, prefs.textures
        return ImportHelper.invoke(self, context, event)

    def execute(self, context):
        prefs = preferences(context)
        if prefs:
            # Called from a script without the option: the remembered one.
            if not self.properties.is_property_set("kill"):
                self.kill = prefs.kill
            if not self.properties.is_property_set("textures"):
                self.textures = prefs.textures
            prefs.kill, prefs.textures = self.kill, self.textures
        program = _program(self, context, "dravexls-gltf")
        if program is None:
            return {"CANCELLED"}
        scene_path = os.path.abspath(bpy.path.abspath(self.filepath))
        argv = [program]
        if self.textures:
            argv += ["--textures", os.path.abspath(bpy.path.abspath(self.textures))]
        argv += [scene_path, "1" if self.kill else "0"]
        with tempfile.TemporaryDirectory(prefix="dravexls-") as folder:
            glb_path = os.path.join(folder, os.path.splitext(os.path.basename(scene_path))[0] + ".glb")
            status, lines = programs.run(argv, glb_path)
            if status != 0:
                _report_lines(self, lines, "ERROR")
                self.report({"ERROR"}, f"{os.path.basename(scene_path)}: not converted (dravexls-gltf status {status})")
                return {"CANCELLED"}
            _report_lines(self, lines, "WARNING")
            try:
                gltf, binary = glb.read(glb_path)
            except (OSError, ValueError, glb.GlbError) as e:
                self.report({"ERROR"}, f"dravexls-gltf wrote no readable GLB: {e}")
                return {"CANCELLED"}
            before = set(bpy.data.objects)
            try:
                with _NumpyBool():
                    result = bpy.ops.import_scene.gltf(filepath=glb_path)
            except RuntimeError as e:
                result = {"CANCELLED"}
                self.report({"ERROR"}, str(e).strip().splitlines()[-1] if str(e).strip() else "glTF importer failed")
            if "FINISHED" not in result:
                self.report({"ERROR"}, f"{os.path.basename(scene_path)}: Blender's glTF importer failed")
                return {"CANCELLED"}
        new = [o for o in bpy.data.objects if o not in before]
        tables = glb.records_by_mesh(gltf, binary)
        unmatched = 0
        for o in new:
            if o.parent is None:
                o[SOURCE] = scene_path
            if o.type != "MESH":
                continue
            props = o.data.get("dravexls")
            key = glb.mesh_key({"dravexls": props.to_dict()}) if hasattr(props, "to_dict") else None
            if key in tables:
                unmatched += vertices.assign(o.data, tables[key])
        if unmatched:
            self.report({"WARNING"}, f"{unmatched} vertices match no vertex record of the GLB")
        context.scene[SOURCE] = scene_path
        return {"FINISHED"}


def collect_edits(objects, originals):
    """The moved records of objects against originals (record -> glTF position):
    (record -> new position, messages, vertices left out)."""
    moved, messages = {}, []
    unknown = skipped = 0
    for obj in objects:
        mesh = obj.data
        values = vertices.record_values(mesh)
        if values is None:
            continue
        count = mesh.get(vertices.COUNT)
        if count is not None and count != len(mesh.vertices):
            messages.append(f"{obj.name}: {_count(len(mesh.vertices), 'vertex', 'vertices')}, {count} when imported")
        added = int(numpy.count_nonzero(values == 0))
        if added:
            skipped += added
            messages.append(f"{obj.name}: {_count(added, 'vertex', 'vertices')} added in Blender, with no vertex record: left out")
        positions = vertices.world_gltf(obj)
        # Extruding or duplicating copies the attribute: a record's first vertex
        # in the mesh is its own (new vertices come after the old ones), a later one
        # elsewhere is a copy.
        first, copies = {}, 0
        for rec, p in zip(values.tolist(), positions):
            if rec == 0:
                continue
            if rec in first:
                if not numpy.array_equal(first[rec], p):
                    copies += 1
                continue
            first[rec] = p
            original = originals.get(rec)
            if original is None:
                unknown += 1
                continue
            # A record seen unmoved in one mesh and moved in another (a collision
            # mesh shares its object's records) takes the move.
            if numpy.array_equal(p, original):
                continue
            if rec in moved and not numpy.array_equal(moved[rec], p):
                messages.append(f"{obj.name}: vertex record 0x{rec:08x} moved to two places: the first is written")
                continue
            moved.setdefault(rec, p)
        if copies:
            skipped += copies
            messages.append(f"{obj.name}: {_count(copies, 'vertex copies', 'vertices copy')} the record of another "
                            "(extruded or duplicated): left out")
        deleted = (count or 0) - (len(values) - added - copies)
        if count is not None and deleted > 0:
            messages.append(f"{obj.name}: {_count(deleted, 'vertex', 'vertices')} deleted: their records stay as they were")
    if unknown:
        skipped += unknown
        messages.append(f"{_count(unknown, 'vertex names', 'vertices name')} no vertex record of the scene file: left out")
    return moved, messages, skipped


def _count(n, one, many):
    return f"{n} {one if n == 1 else many}"


def _root_source(obj):
    while obj.parent is not None:
        obj = obj.parent
    return obj.get(SOURCE)


def scene_objects(scene, source):
    """The mesh objects with records that belong to source: (objects, [(name, other
    source)] left out). With objects of several scene files in one Blender scene,
    those imported from source, or when none is (the original was moved or copied),
    those of the scene file last imported. Objects taken out of their hierarchy
    count as any scene's."""
    meshes = [o for o in scene.objects if o.type == "MESH" and vertices.ATTRIBUTE in o.data.attributes]
    sources = {o: _root_source(o) for o in meshes}
    known = {s for s in sources.values() if s}
    if len(known) <= 1:
        return meshes, []
    wanted = source if source in known else scene.get(SOURCE)
    taken = [o for o in meshes if sources[o] in (None, wanted)]
    return taken, [(o.name, sources[o]) for o in meshes if sources[o] not in (None, wanted)]


def write_tsv(path, moved):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for rec in sorted(moved):
            # repr of the float's exact double value reads back as the same float.
            x, y, z = (repr(float(c)) for c in moved[rec])
            f.write(f"0x{rec:08x} {x} {y} {z}\n")


class EXPORT_SCENE_OT_dravexls(bpy.types.Operator, ExportHelper):
    """Write the vertices moved in Blender back into a copy of the 4DS scene file"""
    bl_idname = "export_scene.dravexls"
    bl_label = "Export 4DS scene (write back edits)"

    filename_ext = ".4ds"
    filter_glob: StringProperty(default="*.4ds;*.4DS", options={"HIDDEN"})
    source: StringProperty(name="Original scene", subtype="FILE_PATH", default="",
                           description="The scene file the objects were imported from")

    def invoke(self, context, event):
        if not self.source:
            self.source = context.scene.get(SOURCE, "")
        if self.source and not self.filepath:
            root, ext = os.path.splitext(self.source)
            self.filepath = root + "-edited" + (ext or ".4ds")
        return ExportHelper.invoke(self, context, event)

    def draw(self, context):
        self.layout.prop(self, "source")

    def execute(self, context):
        source = self.source or context.scene.get(SOURCE, "")
        if not source:
            self.report({"ERROR"}, "no original scene file: import one, or name it in the export options")
            return {"CANCELLED"}
        source = os.path.abspath(bpy.path.abspath(source))
        target = os.path.abspath(bpy.path.abspath(self.filepath))
        gltf_program = _program(self, context, "dravexls-gltf")
        patch_program = _program(self, context, "dravexls-patch")
        if gltf_program is None or patch_program is None:
            return {"CANCELLED"}
        objects, others = scene_objects(context.scene, source)
        for name, other in others:
            self.report({"WARNING"}, f"{name}: imported from {os.path.basename(other)}: left out")
        with tempfile.TemporaryDirectory(prefix="dravexls-") as folder:
            # The original positions come from the original file itself, every
            # level included.
            glb_path = os.path.join(folder, "original.glb")
            status, lines = programs.run([gltf_program, source, "0"], glb_path)
            if status != 0:
                _report_lines(self, lines, "ERROR")
                self.report({"ERROR"}, f"{os.path.basename(source)}: not read (dravexls-gltf status {status})")
                return {"CANCELLED"}
            originals = glb.all_records(*glb.read(glb_path))
            moved, messages, skipped = collect_edits(objects, originals)
            _report_lines(self, messages, "WARNING")
            tsv = os.path.join(folder, "vertices.tsv")
            write_tsv(tsv, moved)
            partial = os.path.join(folder, "new.4ds")
            status, lines = programs.run([patch_program, source, "--vertices", tsv], partial)
            if status != 0:
                _report_lines(self, lines, "ERROR")
                self.report({"ERROR"}, f"{os.path.basename(target)}: not written (dravexls-patch status {status})")
                return {"CANCELLED"}
            shutil.move(partial, target)
        # Each changed float on the console, the count in the report area.
        for line in lines[:-1]:
            print(line)
        _report_lines(self, lines[-1:], "INFO")
        self.report({"INFO"}, f"{os.path.basename(target)}: {_count(len(moved), 'moved vertex', 'moved vertices')} "
                              f"written, {_count(skipped, 'vertex', 'vertices')} left out")
        return {"FINISHED"}


def menu_import(self, context):
    self.layout.operator(IMPORT_SCENE_OT_dravexls.bl_idname, text="4DS scene (.4ds)")


def menu_export(self, context):
    self.layout.operator(EXPORT_SCENE_OT_dravexls.bl_idname, text="4DS scene (write back edits)")


_classes = (Preferences, IMPORT_SCENE_OT_dravexls, EXPORT_SCENE_OT_dravexls)


def register():
    for c in _classes:
        bpy.utils.register_class(c)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)


def unregister():
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for c in reversed(_classes):
        bpy.utils.unregister_class(c)

# Blender add-on: File > Import > 4DS scene through dravexls-gltf, and
# File > Export > 4DS scene, which writes the edits back through Blender's glTF
# exporter and dravexls-patch --gltf.
import os
import tempfile
import warnings

import bpy
import numpy
from bpy.props import BoolProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import glb, programs, vertices, writeback

bl_info = {
    "name": "dravexls 4DS scenes",
    "author": "dravexls developers",
    "version": (0, 38, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > 4DS scene (.4ds), File > Export > 4DS scene (write back edits)",
    "description": "Imports 4DS game scenes through dravexls-gltf and writes edits back with dravexls-patch --gltf",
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
    lower_levels: BoolProperty(name="Lower levels of detail", default=True,
                               description="Import the lower levels of detail too; off: each object's highest level alone")

    def draw(self, context):
        for name in ("programs", "textures", "lower_levels"):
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


def _reported(op, work, prefix):
    """(True, work()'s result), or (False, None) once its failure is an error report:
    the program's lines and why for a refusal, `prefix` and the reason for anything
    else, never a traceback."""
    try:
        result = work()
    except _Failure as e:
        lines, message = e.args
        _report_lines(op, lines + [message], "ERROR")
        return False, None
    except Exception as e:
        op.report({"ERROR"}, f"{prefix}{e}")
        return False, None
    return True, result


def _report_lines(op, lines, level):
    for line in lines:
        op.report({level}, line)


class _NumpyBool:
    """numpy.bool for Blender 3.4's glTF add-on, which still uses the alias numpy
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


class _Failure(Exception):
    """A failure the operator reports as errors and ends on: a program's lines, then
    one that names the file."""


def _run(name, argv, out_path, folder, file_name):
    """Runs a program; its lines, or a _Failure with its lines and status."""
    status, lines = programs.run(argv, out_path, folder)
    if status != 0:
        raise _Failure(lines, f"{file_name}: not converted ({name} status {status})")
    return lines


def _pack_images(images, folder):
    """Packs the images the glTF importer read from folder (a temporary one) into
    the .blend; one it could not read keeps its file name, beside the .blend."""
    for image in images:
        if image.packed_file is not None or image.source != "FILE":
            continue
        path = os.path.abspath(bpy.path.abspath(image.filepath))
        if os.path.isfile(path):
            image.pack()
        elif os.path.dirname(path) == os.path.abspath(folder):
            image.filepath = "//" + os.path.basename(path)


class IMPORT_SCENE_OT_dravexls(bpy.types.Operator, ImportHelper):
    """Import a 4DS game scene (converted by dravexls-gltf)"""
    bl_idname = "import_scene.dravexls"
    bl_label = "Import 4DS scene"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".4ds"
    filter_glob: StringProperty(default="*.4ds;*.4DS", options={"HIDDEN"})
    lower_levels: BoolProperty(name="Lower levels of detail", default=True,
                               description="Import the lower levels of detail too; off: each object's highest level alone")
    textures: StringProperty(name="Texture folder", subtype="DIR_PATH", default="",
                             description="Folder of the scene's textures; empty: no textures")

    def invoke(self, context, event):
        prefs = preferences(context)
        if prefs:
            self.lower_levels, self.textures = prefs.lower_levels, prefs.textures
        return ImportHelper.invoke(self, context, event)

    def execute(self, context):
        prefs = preferences(context)
        if prefs:
            # Called from a script without the option: the remembered one.
            if not self.properties.is_property_set("lower_levels"):
                self.lower_levels = prefs.lower_levels
            if not self.properties.is_property_set("textures"):
                self.textures = prefs.textures
            prefs.lower_levels, prefs.textures = self.lower_levels, self.textures
        program = _program(self, context, "dravexls-gltf")
        if program is None:
            return {"CANCELLED"}
        scene_path = os.path.abspath(bpy.path.abspath(self.filepath))
        name = os.path.basename(scene_path)
        done, _ = _reported(self, lambda: self._import(context, program, scene_path), f"{name}: ")
        if not done:
            return {"CANCELLED"}
        return {"FINISHED"}

    def _import(self, context, program, scene_path):
        name = os.path.basename(scene_path)
        argv = [program]
        if self.textures:
            argv += ["--textures", os.path.abspath(bpy.path.abspath(self.textures))]
        argv += [scene_path, "0" if self.lower_levels else "1"]
        with tempfile.TemporaryDirectory(prefix="dravexls-") as folder:
            glb_path = os.path.join(folder, os.path.splitext(name)[0] + ".glb")
            lines = _run("dravexls-gltf", argv, glb_path, folder, name)
            try:
                gltf, binary = glb.read(glb_path)
            except (OSError, ValueError, glb.GlbError) as e:
                raise RuntimeError(f"dravexls-gltf wrote no readable GLB: {e}") from e
            if not glb.scene_found(gltf):
                # A file of another kind reads as a scene of no node; the program's
                # message about it goes along.
                _report_lines(self, lines, "ERROR")
                raise RuntimeError("no 4DS scene found")
            _report_lines(self, lines, "WARNING")
            before, images = set(bpy.data.objects), set(bpy.data.images)
            try:
                with _NumpyBool():
                    result = bpy.ops.import_scene.gltf(filepath=glb_path)
            except RuntimeError as e:
                text = str(e).strip()
                raise RuntimeError(text.splitlines()[-1] if text else "Blender's glTF importer failed") from e
            if "FINISHED" not in result:
                raise RuntimeError("Blender's glTF importer failed")
            _pack_images([i for i in bpy.data.images if i not in images], folder)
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


def _root(obj):
    while obj.parent is not None:
        obj = obj.parent
    return obj


def scene_objects(scene, source):
    """The objects to export for source: (objects, [(name, other source)] left
    out). Every object under a root imported from source, or when none is (the
    original was moved or copied) from the scene file last imported, and every
    object under a root of no import (made in Blender: dravexls-patch names it).
    Objects of other scene files are left out."""
    sources = {o: _root(o).get(SOURCE) for o in scene.objects}
    known = {s for s in sources.values() if s}
    if source in known:
        wanted = source
    elif scene.get(SOURCE) in known:
        wanted = scene.get(SOURCE)
    else:
        wanted = next(iter(known)) if len(known) == 1 else None
    taken = [o for o in scene.objects if sources[o] in (None, wanted)]
    others = [(o.name, sources[o]) for o in scene.objects
              if sources[o] not in (None, wanted) and o.type == "MESH"]
    return taken, others


class _ObjectMode:
    """Object Mode for the export, Edit Mode (and the selection) restored after:
    leaving Edit Mode writes the edit mesh into the mesh data the exporter reads."""

    def __init__(self, context):
        self.context = context

    def __enter__(self):
        layer = self.context.view_layer
        self.active = layer.objects.active
        self.selected = [o for o in layer.objects if o.select_get()]
        self.editing = [o for o in layer.objects if o.mode == "EDIT"]
        self.hidden = []
        if self.editing:
            bpy.ops.object.mode_set(mode="OBJECT")
        return self

    def select(self, objects):
        """Selects objects alone for the exporter, hidden or unselectable ones too:
        an object left out would read to dravexls-patch as deleted."""
        layer = self.context.view_layer
        for o in layer.objects:
            o.select_set(False)
        for o in objects:
            if o.name not in layer.objects:
                continue
            state = (o, o.hide_get(view_layer=layer), o.hide_viewport, o.hide_select)
            if any(state[1:]):
                self.hidden.append(state)
                o.hide_set(False, view_layer=layer)
                o.hide_viewport = o.hide_select = False
            o.select_set(True)

    def __exit__(self, *exc):
        layer = self.context.view_layer
        for o, hidden, viewport, unselectable in self.hidden:
            o.select_set(False)
            o.hide_set(hidden, view_layer=layer)
            o.hide_viewport, o.hide_select = viewport, unselectable
        if self.editing:
            for o in layer.objects:
                o.select_set(o in self.editing)
            layer.objects.active = self.active
            bpy.ops.object.mode_set(mode="EDIT")
        for o in layer.objects:
            o.select_set(o in self.selected)
        layer.objects.active = self.active
        return False


class EXPORT_SCENE_OT_dravexls(bpy.types.Operator, ExportHelper):
    """Write the objects' edits back into a copy of the 4DS scene file they came from"""
    bl_idname = "export_scene.dravexls"
    bl_label = "Export 4DS scene (write back edits)"

    filename_ext = ".4ds"
    filter_glob: StringProperty(default="*.4ds;*.4DS", options={"HIDDEN"})
    source: StringProperty(name="Original scene", subtype="FILE_PATH", default="",
                           description="The scene file the objects were imported from")
    textures_out: StringProperty(name="New textures folder", subtype="DIR_PATH", default="",
                                 description="Folder the images of new materials are written to as BMP files; "
                                             "empty: not written")

    def invoke(self, context, event):
        if not self.source:
            self.source = context.scene.get(SOURCE, "")
        if self.source and not self.filepath:
            root, ext = os.path.splitext(self.source)
            self.filepath = root + "-edited" + (ext or ".4ds")
        return ExportHelper.invoke(self, context, event)

    def draw(self, context):
        self.layout.prop(self, "source")
        self.layout.prop(self, "textures_out")

    def execute(self, context):
        source = self.source or context.scene.get(SOURCE, "")
        if not source:
            self.report({"ERROR"}, "no original scene file: import one, or name it in the export options")
            return {"CANCELLED"}
        source = os.path.abspath(bpy.path.abspath(source))
        target = os.path.abspath(bpy.path.abspath(self.filepath))
        program = _program(self, context, "dravexls-patch")
        if program is None:
            return {"CANCELLED"}
        name = os.path.basename(target)
        done, lines = _reported(self, lambda: self._export(context, program, source, target), f"{name}: not written: ")
        if not done:
            return {"CANCELLED"}
        # Each line of the patcher, its summary last, in the report area.
        for line in lines:
            self.report({writeback.level(line)}, line)
        self.report({"INFO"}, f"{name}: written")
        return {"FINISHED"}

    def _export(self, context, program, source, target):
        reason = writeback.check_target(target)
        if reason:
            raise _Failure([], f"{target}: not written: {reason}")
        objects, others = scene_objects(context.scene, source)
        for obj_name, other in others:
            self.report({"WARNING"}, f"{obj_name}: imported from {os.path.basename(other)}: left out")
        roots = {_root(o) for o in objects if _root(o).get(SOURCE)}
        reason = writeback.check_source(source, [writeback.identity(r) for r in roots])
        if reason:
            raise _Failure([], f"{os.path.basename(target)}: not written: {reason}")
        textures_out = os.path.abspath(bpy.path.abspath(self.textures_out)) if self.textures_out else ""
        with tempfile.TemporaryDirectory(prefix="dravexls-") as folder:
            edited = os.path.join(folder, "edited.glb")
            with _ObjectMode(context) as mode:
                mode.select(objects)
                try:
                    with _NumpyBool():
                        result = bpy.ops.export_scene.gltf(filepath=edited, **writeback.GLTF_EXPORT)
                except RuntimeError as e:
                    text = str(e).strip()
                    raise RuntimeError(text.splitlines()[-1] if text else "Blender's glTF exporter failed") from e
            if "FINISHED" not in result or not os.path.isfile(edited):
                raise RuntimeError("Blender's glTF exporter failed")
            if not textures_out:
                pictures = writeback.new_pictures(glb.read(edited)[0])
                if pictures:
                    self.report({"WARNING"}, f"the pictures of new materials are not written (no new textures "
                                             f"folder set): {', '.join(pictures)}")
            partial = os.path.join(folder, "new.4ds")
            argv = writeback.patch_argv(program, source, edited, textures_out)
            status, lines = programs.run(argv, partial, folder)
            lines = writeback.messages(lines, edited, "Blender's export")
            if status != 0:
                raise _Failure(lines, f"{os.path.basename(target)}: not written (dravexls-patch status {status})")
            writeback.put(partial, target)
        return lines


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

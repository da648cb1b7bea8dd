# Inside Blender: each scene of a job list imported and exported unedited, the ways
# a user goes (the add-on's import, with lower levels and without, and export
# menus, and Blender's own glTF importer on dravexls-gltf's GLB with the add-on's
# exporter settings); run by
# tools/blender_round_trip.py, one line of JSON per scene and way into RESULTS.
#   blender -b --factory-startup --python blender_round_trip_blender.py -- ZIP PROGRAMS JOBS RESULTS
import json
import os
import sys
import traceback

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
zip_path, programs, jobs_path, results_path = args[:4]

bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="dravexls_io")
bpy.context.preferences.addons["dravexls_io"].preferences.programs = programs
import dravexls_io  # noqa: E402  (installed just above)
from dravexls_io import writeback  # noqa: E402


def reset():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images):
        for item in list(collection):
            collection.remove(item)
    if dravexls_io.SOURCE in bpy.context.scene:
        del bpy.context.scene[dravexls_io.SOURCE]


def error_text(e):
    return str(e).strip() or type(e).__name__


def through_addon(job, lower_levels=True, out="addon_out"):
    """The add-on's import, then its export into job[out]: (status, text)."""
    try:
        bpy.ops.import_scene.dravexls(filepath=job["scene"], lower_levels=lower_levels, textures="")
    except RuntimeError as e:
        return "import", error_text(e)
    try:
        bpy.ops.export_scene.dravexls(filepath=job[out], source=job["scene"])
    except RuntimeError as e:
        return "export", error_text(e)
    return "written", ""


def through_addon_highest(job):
    """The same with "Lower levels of detail" off, into job["highest_out"]."""
    return through_addon(job, False, "highest_out")


def through_own_importer(job):
    """Blender's glTF importer on dravexls-gltf's GLB, and its exporter as the add-on
    runs it, into job["own_glb"]: (status, text). The patcher runs outside."""
    try:
        with dravexls_io._NumpyBool():
            bpy.ops.import_scene.gltf(filepath=job["glb"])
    except RuntimeError as e:
        return "import", error_text(e)
    for o in bpy.context.view_layer.objects:
        o.select_set(True)
    try:
        with dravexls_io._NumpyBool():
            bpy.ops.export_scene.gltf(filepath=job["own_glb"], **writeback.GLTF_EXPORT)
    except RuntimeError as e:
        return "export", error_text(e)
    return "written", ""


with open(jobs_path) as f:
    jobs = json.load(f)
with open(results_path, "a") as results:
    for job in jobs:
        for way, run in (("addon", through_addon), ("highest", through_addon_highest), ("own", through_own_importer)):
            reset()
            try:
                status, text = run(job)
            except Exception:
                status, text = "python", traceback.format_exc()
            results.write(json.dumps({"scene": job["scene"], "way": way, "status": status, "text": text}) + "\n")
            results.flush()

# Renders the example as the add-on imports it, with its textures, for the README's
# picture: Eevee, from the viewpoint of the other pictures, the lower levels and
# the collision group hidden as the game draws without them.
#   xvfb-run -a blender -b --factory-startup --python addon_picture.py -- BLENDER_DIR PROGRAMS EXAMPLE.4ds TEXTURES OUT.png
import math
import sys

import bpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
addon_dir, programs, example, textures, out = args[:5]
sys.dont_write_bytecode = True
sys.path.insert(0, addon_dir)
import dravexls_io  # noqa: E402

bpy.ops.wm.read_factory_settings(use_empty=True)
dravexls_io.register()
# Registered from a folder rather than enabled, the add-on has no preferences and
# looks on PATH.
import os  # noqa: E402
os.environ["PATH"] = programs + os.pathsep + os.environ.get("PATH", "")
bpy.ops.import_scene.dravexls(filepath=example, textures=textures)
scene = bpy.context.scene
for o in bpy.data.objects:
    if "dravexls" in o and "group" in o["dravexls"]:
        for c in [o] + list(o.children_recursive):
            c.hide_render = True
for m in bpy.data.materials:
    m.use_backface_culling = True
cam = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
scene.collection.objects.link(cam)
cam.location = Vector((0, -38, 28))
cam.rotation_euler = (math.pi / 2 - 0.63, 0, 0)
scene.camera = cam
sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
sun.data.energy = 3
sun.rotation_euler = (math.radians(40), math.radians(20), math.radians(30))
scene.collection.objects.link(sun)
scene.world = bpy.data.worlds.new("world")
scene.world.color = (0.45, 0.55, 0.7)
scene.render.engine = "BLENDER_EEVEE"
scene.render.resolution_x, scene.render.resolution_y = 480, 300
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"
scene.render.image_settings.color_mode = "RGB"
scene.render.image_settings.compression = 100
scene.render.filepath = out
bpy.ops.render.render(write_still=True)

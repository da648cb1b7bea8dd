# Renders the example as the add-on imports it, with its textures, for the README's
# picture: Eevee, from the viewpoint of the other pictures, the lower levels and
# the collision group hidden as the game draws without them.
#   xvfb-run -a blender -b --factory-startup --python addon_picture.py -- BLENDER_DIR PROGRAMS EXAMPLE.4ds TEXTURES OUT.png
import os
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
addon_dir, programs, example, textures, out = args[:5]
sys.dont_write_bytecode = True
sys.path.insert(0, addon_dir)
import dravexls_io  # noqa: E402

bpy.ops.wm.read_factory_settings(use_empty=True)
dravexls_io.register()
# Registered from a folder rather than enabled, the add-on has no preferences and
# looks on PATH.
os.environ["PATH"] = programs + os.pathsep + os.environ.get("PATH", "")
bpy.ops.import_scene.dravexls(filepath=example, textures=textures)
# The staging of the GLB pictures, at the size of the README's Blender section.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gltf"))
import blender_render  # noqa: E402
blender_render.stage(out, 480, 300)
bpy.ops.render.render(write_still=True)

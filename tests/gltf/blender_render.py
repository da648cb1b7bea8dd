# Renders a GLB as Blender imports it, with Eevee, back faces culled, from the
# viewpoint of the view3dscene pictures (above the scene's front edge, looking down),
# the groups of the file's second scene hidden as the game draws without them.
# Prints, for each file, the share of the frame's middle half that is not background
# and its detail, the mean difference of neighbouring pixels in 0 ... 255: a
# texture's pattern gives more than a flat material.
#   blender -b --factory-startup --python-exit-code 1 --python blender_render.py -- FILE.glb OUT.png [FILE.glb OUT.png]...
import math
import sys
import warnings

import bpy
import numpy
from mathutils import Vector

# Debian 12's Blender 3.4 importer still uses numpy.bool, which numpy 1.24 removed.
warnings.simplefilter("ignore", FutureWarning)
if not hasattr(numpy, "bool"):
    numpy.bool = bool


def stage(out, width=640, height=400):
    """Hides the second glTF scene's groups, culls back faces and sets up the camera,
    the light and the render of the scene imported into the current Blender scene."""
    scene = bpy.context.scene
    for o in bpy.data.objects:
        if "dravexls" in o and "group" in o["dravexls"]:
            for c in [o] + list(o.children_recursive):
                c.hide_render = True
    for m in bpy.data.materials:
        m.use_backface_culling = True

    # Blender's Z is glTF's Y, its -Y glTF's Z: the camera at glTF (0, 28, 38),
    # turned down by 0.63 radians.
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
    scene.render.resolution_x, scene.render.resolution_y = width, height
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.image_settings.compression = 100
    scene.render.filepath = out


def render(src, out):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.gltf(filepath=src)
    stage(out)
    bpy.ops.render.render(write_still=True)

    image = bpy.data.images.load(out)
    w, h = image.size
    frame = numpy.round(numpy.array(image.pixels[:]).reshape(h, w, 4)[:, :, :3] * 255).astype(int)
    middle = frame[h // 4: 3 * h // 4, w // 4: 3 * w // 4]
    corner = frame[h - 3, 2]
    drawn = numpy.mean(numpy.max(numpy.abs(middle - corner), axis=2) > 40)
    detail = numpy.mean(numpy.abs(numpy.diff(middle, axis=1)))
    print(f"blender_render: {src} drawn {drawn:.3f} detail {detail:.2f}")


if __name__ == "__main__":
    args = sys.argv[sys.argv.index("--") + 1:]
    for k in range(0, len(args) - 1, 2):
        render(args[k], args[k + 1])

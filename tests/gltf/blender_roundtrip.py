# Imports a GLB into an empty Blender scene with Blender's own glTF importer and
# exports it again as GLB with the extras on, as a modder's unedited export does;
# with `move`, every vertex of each mesh named after the output's last arguments
# is moved by (0.25, 0, 0) in the glTF's x first; with `translate`, each named
# object is moved as a whole by (1, 0, 0).
#   blender -b --factory-startup --python-exit-code 1 --python blender_roundtrip.py -- IN.glb OUT.glb [move|translate NAME...]
import sys
import warnings

import bpy
import numpy

# Debian 12's Blender 3.4 importer still uses numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    warnings.simplefilter("ignore", FutureWarning)
    numpy.bool = bool

args = sys.argv[sys.argv.index("--") + 1:]
source, target = args[0], args[1]
for o in list(bpy.data.objects):
    bpy.data.objects.remove(o)
bpy.ops.import_scene.gltf(filepath=source)
if args[2:3] == ["move"]:
    for name in args[3:]:
        mesh = bpy.data.objects[name].data
        for v in mesh.vertices:
            # glTF x is Blender's x.
            v.co.x += 0.25
if args[2:3] == ["translate"]:
    for name in args[3:]:
        bpy.data.objects[name].location.x += 1.0
bpy.ops.export_scene.gltf(filepath=target, export_format="GLB", export_extras=True, export_apply=False,
                          use_selection=False, export_yup=True)

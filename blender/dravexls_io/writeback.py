# The export's steps outside Blender: the scene identity the imported objects carry
# against the original scene file, dravexls-patch --gltf's command line and messages,
# and the new scene file put in place.
import os
import shutil

# Blender's glTF exporter as dravexls-patch --gltf reads its GLB: node, mesh and
# material extras (custom properties) and the vertex-index attribute kept, one GLB
# of the objects of one scene file, nothing but meshes and their hierarchy.
GLTF_EXPORT = {
    "export_format": "GLB",
    "export_extras": True,
    "export_attributes": True,
    "export_yup": True,
    "export_apply": True,
    "export_texcoords": True,
    "export_normals": True,
    "export_materials": "EXPORT",
    "use_selection": True,
    "use_active_scene": True,
    "export_cameras": False,
    "export_lights": False,
    "export_animations": False,
    "export_skins": False,
    "export_morph": False,
    "will_save_settings": False,
}


def identity(props):
    """(size, xxh3) of the scene file a root object came from, from its custom
    properties (the root node's extras), or None when it carries none."""
    d = props.get("dravexls") if props is not None else None
    scene = d.get("scene") if d is not None and hasattr(d, "get") else None
    if scene is None or not hasattr(scene, "get"):
        return None
    size, xxh3 = scene.get("size"), scene.get("xxh3")
    if not isinstance(size, int) or not isinstance(xxh3, str):
        return None
    return size, xxh3


def check_source(source, identities):
    """A reason the objects cannot be written into source, or None. identities: the
    (size, xxh3) of the objects' roots. The size is told here; the bytes' hash
    dravexls-patch compares."""
    try:
        size = os.stat(source).st_size
    except OSError as e:
        return f"{source}: {e.strerror}"
    known = {i for i in identities if i is not None}
    if len(known) > 1:
        return f"the objects come from {len(known)} different scene files"
    if known and next(iter(known))[0] != size:
        return (f"{source} is not the scene file the objects were imported from, or it changed since "
                f"({size} bytes, the imported one had {next(iter(known))[0]})")
    return None


def check_target(target):
    """A reason the new scene file cannot be written at target, or None (asked before
    anything runs; the move at the end may still fail and says so)."""
    folder = os.path.dirname(target) or "."
    if os.path.isdir(target):
        return "a folder of that name is there"
    if not os.path.isdir(folder):
        return f"no folder {folder}"
    if not os.access(folder, os.W_OK | os.X_OK) or (os.path.exists(target) and not os.access(target, os.W_OK)):
        return "permission denied"
    return None


def new_pictures(gltf):
    """The names of the images of materials the scene does not have (no material
    number in their extras), as Blender's exporter wrote them."""
    images, textures = gltf.get("images", []), gltf.get("textures", [])
    names = []
    for material in gltf.get("materials", []):
        d = (material.get("extras") or {}).get("dravexls")
        if isinstance(d, dict) and "material" in d:
            continue
        texture = (material.get("pbrMetallicRoughness") or {}).get("baseColorTexture", {}).get("index")
        if isinstance(texture, int) and 0 <= texture < len(textures):
            source = textures[texture].get("source")
            if isinstance(source, int) and 0 <= source < len(images):
                names.append(images[source].get("name", f"image {source}"))
    return names


def patch_argv(program, source, edited, textures_out=""):
    argv = [program, source, "--gltf", edited]
    if textures_out:
        argv += ["--textures-out", textures_out]
    return argv


def messages(lines, edited, label):
    """dravexls-patch's lines with the temporary GLB's path given as label."""
    return [line.replace(edited, label) for line in lines]


def level(line):
    """The report level of one of dravexls-patch's lines after a run that wrote."""
    return "WARNING" if "not written" in line or "refused" in line or "warning" in line.lower() else "INFO"


def put(partial, target):
    """Moves the new scene file into place; raises OSError with the reason."""
    try:
        shutil.move(partial, target)
    except OSError as e:
        raise OSError(e.strerror or str(e)) from e

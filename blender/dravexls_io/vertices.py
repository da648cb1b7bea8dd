# The vertex-index attribute: set on the meshes of an import from the GLB's own
# arrays, the index of each vertex's record in its mesh block. Blender's glTF
# exporter writes it back as a vertex attribute, through which dravexls-patch --gltf
# finds the record an edited vertex came from.
import numpy

# A float attribute, exact for every index of a 16-bit vertex count; the exporter
# writes it as "__DRAVEXLS_INDEX" (it prefixes "_" and upper-cases every name).
ATTRIBUTE = "_DRAVEXLS_INDEX"
# A vertex that matches no record of the GLB: no index of any block.
UNMATCHED = -1.0


def blender_to_gltf(co):
    """Blender (x, y, z) -> glTF (x, z, -y): the inverse of the importer's
    (x, y, z) -> (x, -z, y)."""
    return numpy.stack([co[:, 0], co[:, 2], -co[:, 1]], axis=1)


def _mesh_arrays(mesh):
    n = len(mesh.vertices)
    co = numpy.zeros(n * 3, numpy.float32)
    mesh.vertices.foreach_get("co", co)
    loops = len(mesh.loops)
    loop_vertex = numpy.zeros(loops, numpy.int64)
    mesh.loops.foreach_get("vertex_index", loop_vertex)
    normals = numpy.zeros(loops * 3, numpy.float32)
    if loops:
        if hasattr(mesh, "calc_normals_split"):
            mesh.calc_normals_split()
        mesh.loops.foreach_get("normal", normals)
    uvs = numpy.zeros(loops * 2, numpy.float32)
    if loops and mesh.uv_layers:
        mesh.uv_layers[0].data.foreach_get("uv", uvs)
    return co.reshape(n, 3), loop_vertex, normals.reshape(loops, 3), uvs.reshape(loops, 2)


def assign(mesh, table):
    """Sets the attribute on every vertex of mesh from table, the GLB's (indices,
    positions, normals, uvs). Returns the number of vertices no record matched."""
    records, positions, normals, uvs = table
    by_position = {}
    for i, p in enumerate(positions.tolist()):
        by_position.setdefault(tuple(p), []).append(i)
    # Same place, different records: told apart by normal and texture coordinate.
    # (Thousands of records may place to one point: odd floats placed to zero.)
    groups = {p: numpy.array(c) for p, c in by_position.items() if len(c) > 1 and len(set(records[c].tolist())) > 1}
    co, loop_vertex, loop_normals, loop_uvs = _mesh_arrays(mesh)
    first_loop = numpy.full(len(co), -1, numpy.int64)
    first_loop[loop_vertex[::-1]] = numpy.arange(len(loop_vertex))[::-1]
    values = numpy.full(len(co), UNMATCHED, numpy.float32)
    unmatched = 0
    for v, p in enumerate(blender_to_gltf(co).tolist()):
        p = tuple(p)
        candidates = by_position.get(p)
        if not candidates:
            unmatched += 1
            continue
        best = candidates[0]
        group = groups.get(p)
        if group is not None and first_loop[v] >= 0:
            # The nearest normal and texture coordinate decide (the importer flips
            # v and keeps normals only approximately, so no exact match is asked).
            l = first_loop[v]
            n = blender_to_gltf(loop_normals[l:l + 1])[0]
            uv = numpy.array([loop_uvs[l][0], 1.0 - loop_uvs[l][1]])
            d = numpy.sum((normals[group] - n) ** 2, axis=1) + numpy.sum((uvs[group] - uv) ** 2, axis=1)
            best = group[int(numpy.argmin(d))]
        values[v] = records[best]
    attribute = mesh.attributes.get(ATTRIBUTE) or mesh.attributes.new(ATTRIBUTE, "FLOAT", "POINT")
    attribute.data.foreach_set("value", values)
    return unmatched

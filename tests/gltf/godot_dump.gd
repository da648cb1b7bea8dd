# Loads the GLB that Godot's editor imported into the project and prints, one line
# each, every node with its class, every mesh surface with the size of its albedo
# texture, and every collision shape.
#   godot3 --no-window --path PROJECT -s godot_dump.gd
extends SceneTree

func show(n):
	print("node %s %s" % [n.name, n.get_class()])
	if n is MeshInstance:
		for i in range(n.mesh.get_surface_count()):
			var m = n.mesh.surface_get_material(i)
			var t = null
			if m is SpatialMaterial:
				t = m.albedo_texture
			if t == null:
				print("surface %s %d none" % [n.name, i])
			else:
				print("surface %s %d %dx%d" % [n.name, i, t.get_width(), t.get_height()])
	if n is CollisionShape:
		print("shape %s %s" % [n.get_parent().name, n.shape.get_class()])
	for c in n.get_children():
		show(c)

func _init():
	var scene = load("res://example.glb")
	if scene == null:
		print("godot_dump: the import failed")
	else:
		show(scene.instance())
		print("godot_dump: done")
	quit()

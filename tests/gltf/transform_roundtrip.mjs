// Reads a GLB with glTF-Transform and writes it again, as a script that edits a
// scene does; with `move NAME...`, every position of each named node's mesh is
// moved by (0.25, 0, 0) first. glTF-Transform keeps the extras.
//   node transform_roundtrip.mjs IN.glb OUT.glb [move NAME...]
import { NodeIO } from "@gltf-transform/core";

const [source, target, action, ...names] = process.argv.slice(2);
const io = new NodeIO();
const doc = await io.read(source);
if (action === "move") {
  const done = new Set();
  for (const node of doc.getRoot().listNodes()) {
    const mesh = node.getMesh();
    if (!mesh || !names.includes(node.getName())) continue;
    for (const prim of mesh.listPrimitives()) {
      const pos = prim.getAttribute("POSITION");
      if (done.has(pos)) continue;
      done.add(pos);
      const v = [0, 0, 0];
      for (let i = 0; i < pos.getCount(); i++) {
        pos.getElement(i, v);
        v[0] += 0.25;
        pos.setElement(i, v);
      }
    }
  }
}
await io.write(target, doc);

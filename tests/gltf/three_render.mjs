// Loads a GLB with three.js's GLTFLoader in headless Chromium, renders its default
// scene from above its front edge and prints what three.js made of it as JSON.
//   node three_render.mjs FILE.glb
// The picture is saved beside the GLB as FILE.png. Chromium is taken from
// DRX_CHROMIUM, else found on PATH; Playwright downloads no browser.
//
// Printed: triangles and meshes of gltf.scene, each material with its map's size,
// and per material the rendered pixels it covers, their distinct colours and the
// mean luminance step between neighbouring pixels (a texture gives steps; one
// colour lit by distant lights shades a flat face evenly, with a step only where
// two faces meet); and the WebGL renderer.
import { createServer } from 'node:http';
import { accessSync, constants } from 'node:fs';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const threeDir = path.join(here, 'node_modules', 'three');
const width = 640;
const height = 480;

function fail(message) {
  process.stderr.write(`three_render: ${message}\n`);
  process.exit(1);
}

function findChromium() {
  if (process.env.DRX_CHROMIUM) return process.env.DRX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir || '.', name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not in this folder
      }
    }
  }
  return null;
}

const page_html = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<style>html, body { margin: 0; background: #000; }</style>
<script type="importmap">
{ "imports": { "three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/" } }
</script></head>
<body><canvas id="c" width="${width}" height="${height}"></canvas>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

async function run() {
  const gltf = await new GLTFLoader().loadAsync('/model.glb');
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x7fa7d0);
  scene.add(gltf.scene);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 1.5));
  const sun = new THREE.DirectionalLight(0xffffff, 2.0);
  sun.position.set(0.4, 1, 0.7);
  scene.add(sun);

  const meshes = [];
  gltf.scene.traverse((o) => { if (o.isMesh) meshes.push(o); });
  const materials = [];
  let triangles = 0;
  for (const m of meshes) {
    const g = m.geometry;
    triangles += (g.index ? g.index.count : g.attributes.position.count) / 3;
    if (!materials.includes(m.material)) materials.push(m.material);
  }

  // From above the front (+z) edge, tilted down 55 degrees; the nearest distance
  // at which every corner of the bounding box is in the picture.
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const centre = box.getCenter(new THREE.Vector3());
  const radius = box.getBoundingSphere(new THREE.Sphere()).radius;
  const tilt = THREE.MathUtils.degToRad(55);
  const camera = new THREE.PerspectiveCamera(45, ${width} / ${height}, radius / 100, radius * 10);
  const corners = [];
  for (let c = 0; c < 8; c++) {
    corners.push(new THREE.Vector3(c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y, c & 4 ? box.max.z : box.min.z));
  }
  const place = (distance) => {
    camera.position.copy(centre).add(new THREE.Vector3(0, Math.sin(tilt), Math.cos(tilt)).multiplyScalar(distance));
    camera.lookAt(centre);
    camera.updateMatrixWorld();
  };
  const fits = () => corners.every((p) => {
    const q = p.clone().project(camera);
    return Math.abs(q.x) <= 0.95 && Math.abs(q.y) <= 0.95 && q.z < 1;
  });
  let near = radius, far = radius * 4;
  for (let i = 0; i < 30; i++) {
    place((near + far) / 2);
    if (fits()) far = (near + far) / 2; else near = (near + far) / 2;
  }
  place(far);

  const canvas = document.getElementById('c');
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(${width}, ${height}, false);
  const gl = renderer.getContext();
  const read = () => {
    const px = new Uint8Array(${width} * ${height} * 4);
    gl.readPixels(0, 0, ${width}, ${height}, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };

  renderer.render(scene, camera);
  const picture = read();

  // The same view with material k drawn in the exact red value 16 * (k + 1): which
  // material each pixel shows.
  const saved = meshes.map((m) => m.material);
  const spaces = [renderer.outputColorSpace, THREE.ColorManagement.enabled];
  THREE.ColorManagement.enabled = false;
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  const flat = materials.map((_, k) => new THREE.MeshBasicMaterial({ color: new THREE.Color((16 * (k + 1)) / 255, 0, 0) }));
  meshes.forEach((m) => { m.material = flat[materials.indexOf(m.material)]; });
  const background = scene.background;
  scene.background = new THREE.Color(0, 0, 0);
  renderer.render(scene, camera);
  const mask = read();
  scene.background = background;
  meshes.forEach((m, i) => { m.material = saved[i]; });
  [renderer.outputColorSpace, THREE.ColorManagement.enabled] = spaces;
  renderer.render(scene, camera);

  const owner = (i) => { const r = mask[4 * i]; return r % 16 === 0 && r > 0 ? r / 16 - 1 : -1; };
  const lum = (i) => 0.2126 * picture[4 * i] + 0.7152 * picture[4 * i + 1] + 0.0722 * picture[4 * i + 2];
  const regions = materials.map(() => ({ pixels: 0, colours: new Set(), steps: 0, stepSum: 0 }));
  const all = new Set();
  for (let y = 0; y < ${height}; y++) {
    for (let x = 0; x < ${width}; x++) {
      const i = y * ${width} + x;
      const rgb = (picture[4 * i] << 16) | (picture[4 * i + 1] << 8) | picture[4 * i + 2];
      all.add(rgb);
      const k = owner(i);
      if (k < 0) continue;
      const r = regions[k];
      r.pixels++;
      r.colours.add(rgb);
      for (const j of [x + 1 < ${width} ? i + 1 : -1, y + 1 < ${height} ? i + ${width} : -1]) {
        if (j >= 0 && owner(j) === k) { r.steps++; r.stepSum += Math.abs(lum(i) - lum(j)); }
      }
    }
  }

  return {
    triangles,
    meshes: meshes.map((m) => m.name),
    nodes: meshes.map((m) => (m.parent && m.parent !== gltf.scene ? m.parent.name + '/' : '') + m.name),
    materials: materials.map((mat, k) => ({
      name: mat.name,
      map: !!mat.map,
      width: mat.map ? mat.map.image.width : 0,
      height: mat.map ? mat.map.image.height : 0,
      pixels: regions[k].pixels,
      colours: regions[k].colours.size,
      step: regions[k].steps ? Math.round((regions[k].stepSum / regions[k].steps) * 100) / 100 : 0,
    })),
    colours: all.size,
    renderer: gl.getParameter(gl.getExtension('WEBGL_debug_renderer_info')?.UNMASKED_RENDERER_WEBGL ?? gl.RENDERER),
  };
}

window.result = run().then((r) => ({ ok: r }), (e) => ({ error: String(e && e.stack || e) }));
</script></body></html>
`;

const file = process.argv[2];
if (!file || process.argv.length !== 3) fail('usage: node three_render.mjs FILE.glb');
const executablePath = findChromium();
if (!executablePath) fail('no chromium on PATH (or set DRX_CHROMIUM)');

const tmp = await mkdtemp(path.join(os.tmpdir(), 'three-render-'));
let server;
let context;
try {
  await writeFile(path.join(tmp, 'index.html'), page_html);
  await copyFile(file, path.join(tmp, 'model.glb'));
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.glb': 'model/gltf-binary' };
  server = createServer(async (req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const local = url === '/' ? path.join(tmp, 'index.html')
      : url.startsWith('/three/') ? path.join(threeDir, path.normalize(url.slice(7)))
        : path.join(tmp, path.normalize(url));
    const root = url.startsWith('/three/') ? threeDir : tmp;
    try {
      if (!local.startsWith(root + path.sep)) throw new Error('outside');
      const body = await readFile(local);
      res.writeHead(200, { 'Content-Type': types[path.extname(local)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
    executablePath,
    headless: true,
    // Chromium's sandbox refuses to start as root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width, height },
    timeout: 30000,
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/`, { timeout: 30000 });
  await page.waitForFunction(() => window.result !== undefined, null, { timeout: 30000 });
  const result = await page.evaluate(() => window.result);
  if (result.error) fail(`${result.error}\n${errors.join('\n')}`);
  const png = file.replace(/\.glb$/i, '') + '.png';
  await page.locator('#c').screenshot({ path: png });
  process.stdout.write(JSON.stringify(result.ok, null, 1) + '\n');
} finally {
  await context?.close();
  server?.close();
  await rm(tmp, { recursive: true, force: true });
}

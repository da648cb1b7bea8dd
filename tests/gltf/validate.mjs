// Validates GLB files with the Khronos glTF validator, loading the images they
// name from beside each file.
//   node validate.mjs [--allow CODE]... FILE.glb...
// Prints one line per file and every error and warning; exits 1 when any file has
// an error, or a warning whose code is not allowed.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import validator from 'gltf-validator';

const allowed = new Set();
const files = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--allow') allowed.add(args[++i]);
  else files.push(args[i]);
}

let failed = false;
for (const file of files) {
  const dir = path.dirname(file);
  const report = await validator.validateBytes(new Uint8Array(await readFile(file)), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: async (uri) =>
      new Uint8Array(await readFile(path.join(dir, decodeURIComponent(uri)))),
  });
  const shown = report.issues.messages.filter(
    (m) => m.severity === 0 || (m.severity === 1 && !allowed.has(m.code)));
  const { numErrors, numWarnings } = report.issues;
  const allowedWarnings = numWarnings - shown.filter((m) => m.severity === 1).length;
  console.log(`${file}: ${numErrors} errors, ${numWarnings - allowedWarnings} warnings` +
    (allowedWarnings ? ` (+${allowedWarnings} allowed)` : ''));
  for (const m of shown) {
    console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  }
  if (shown.length) failed = true;
}
process.exit(failed ? 1 : 0);

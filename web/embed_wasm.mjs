// Writes the wasm bytes as a module of one base64 string (zenk_wasm.mjs),
// which zenk.mjs hands to the glue: a page that forbids every request can
// still load it. Usage: node embed_wasm.mjs IN.wasm OUT.mjs
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const base64 = readFileSync(input).toString('base64');
writeFileSync(output, `// The bytes of zenk.wasm, made by embed_wasm.mjs.\nexport const wasmBase64 =\n  '${base64}';\n`);

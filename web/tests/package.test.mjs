// npm pack makes a package that a fresh folder installs from its tarball and
// imports by name, types included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { packageDir } from './test_data.mjs';

const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
                                        { cwd, encoding: 'utf8' });

test('the packed package installs in a fresh folder and works there', () => {
  const folder = mkdtempSync(join(tmpdir(), 'zenk-npm-'));
  try {
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', folder], packageDir));
    assert.deepEqual(packed.files.map((file) => file.path).sort(),
                     ['README.md', 'package.json', 'zenk.d.ts', 'zenk.mjs', 'zenk_node.cjs', 'zenk_wasm.mjs',
                      'zenk_web.mjs']);
    const user = join(folder, 'user');
    mkdirSync(user);
    writeFileSync(join(user, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
    npm(['install', '--offline', join(folder, packed.filename)], user);
    assert.ok(existsSync(join(user, 'node_modules/zenk/zenk.d.ts')));
    writeFileSync(join(user, 'use.mjs'), `
      import { compress, decompress, ZenkDecompressionStream, version } from 'zenk';
      const plain = new TextEncoder().encode('abcabcabc');
      const packed = compress(plain);
      const again = new Uint8Array(await new Response(new Blob([packed]).stream()
        .pipeThrough(new ZenkDecompressionStream())).arrayBuffer());
      console.log(version, Buffer.from(packed).toString('hex'), new TextDecoder().decode(decompress(packed)),
                  new TextDecoder().decode(again));
    `);
    const output = execFileSync(process.execPath, ['use.mjs'], { cwd: user, encoding: 'utf8' }).trim();
    assert.equal(output, `${packed.version} 4028e0616263e03f00 abcabcabc abcabcabc`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

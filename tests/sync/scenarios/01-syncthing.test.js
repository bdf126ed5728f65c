// The transport alone: two Syncthing instances on 127.0.0.1 carry a file written into either
// folder to the other one, byte for byte.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { SyncthingPair } from '../lib/syncthing.js';

let pair;

before(async () => {
  pair = await SyncthingPair.start('transport');
});

after(async () => {
  await pair?.close();
});

/** Writes `bytes` into `st`'s folder under `name` the way a careful writer does: rename last. */
function writeInto(st, name, bytes) {
  const staging = path.join(pair.root, `.${path.basename(name)}.staging`);
  fs.writeFileSync(staging, bytes);
  fs.renameSync(staging, path.join(st.folder, name));
}

function readIf(file) {
  return fs.existsSync(file) ? fs.readFileSync(file) : null;
}

// Several of Syncthing's 128 KiB blocks, with every byte value.
const cases = [
  { from: 'a', to: 'b', name: 'from-a.bin', bytes: randomBytes(300 * 1024) },
  { from: 'b', to: 'a', name: 'nested/from-b.bin', bytes: randomBytes(5 * 1024) },
];

for (const { from, to, name, bytes } of cases) {
  test(`a file written into ${from}'s folder appears in ${to}'s, byte for byte`, async () => {
    fs.mkdirSync(path.dirname(path.join(pair[from].folder, name)), { recursive: true });
    writeInto(pair[from], name, bytes);
    const target = path.join(pair[to].folder, name);
    const arrived = await pair.wait(() => readIf(target)?.equals(bytes), `${name} in ${to}'s folder with the same bytes`);
    assert.ok(arrived);
    await pair.settled(`both folders idle and complete after ${name}`);
    assert.ok(readIf(target).equals(bytes), 'still the same bytes once both sides are idle');
  });
}

test('neither side made a conflict copy or kept a temporary file', () => {
  for (const st of pair.both) {
    const names = fs.readdirSync(st.folder, { recursive: true }).map(String);
    assert.deepEqual(
      names.filter((n) => /sync-conflict|\.syncthing\.|~syncthing~/.test(n)),
      [],
      `${st.name}: ${names.join(', ')}`,
    );
  }
});

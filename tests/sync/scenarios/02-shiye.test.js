// One journal on two machines: two real `shiye` apps, each on its own X display (so one never
// reads the other's clipboard) with its own home and data folder, their sync folders carried
// by two real Syncthing instances on 127.0.0.1. A copy made on one side is found by a search on
// the other; a deletion and a reminder cross as well; restarts lose and double nothing; the
// same search gives the same results on both sides. The journals are read with shiye-cli while
// the apps run.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG, waitFor } from '../../e2e/lib/harness.js';
import { SYNC_WAIT, SyncthingPair } from '../lib/syncthing.js';

const PASSPHRASE = 'e2e 同步口令 correct horse';
// One token for everything this run writes, so the searches find this run's texts only.
const TOKEN = `syncprobe${randomBytes(4).toString('hex')}`;
const DELETED_TEXT = `${TOKEN} 先复制、后在另一台删除的文本`;
const KEPT_TEXT = `${TOKEN} kept: copied on a, searched on b`;
const NOTE_TEXT = `${TOKEN} 在 b 上记下的笔记`;
const REMINDER_TITLE = `${TOKEN} 提醒：两台都能看到`;

let pair;
const sides = {}; // a, b: { name, desktop, app, st }

function allLogs() {
  const apps = Object.values(sides)
    .filter((side) => side.app)
    .map((side) => side.app.logTail(30).replace('--- shiye log', `--- shiye ${side.name} log`));
  return [...apps, pair?.logs() ?? ''].join('\n');
}

/** Polls `probe` (a shiye-cli read) every half second until truthy; fails with every log. */
function poll(probe, what, timeout = SYNC_WAIT) {
  return waitFor(probe, { timeout, interval: 500, what, context: allLogs });
}

async function startApp(side) {
  side.app = await side.desktop.launch();
  await side.app.waitUntilReady();
}

async function restart(side) {
  const result = await side.app.quitFromTray();
  assert.equal(result.code, 0, `shiye ${side.name} ended with ${JSON.stringify(result)}\n${side.app.logTail()}`);
  await startApp(side);
}

const entriesWith = async (side, text) =>
  (await side.desktop.entries()).filter((entry) => entry.rawContent === text);
const remindersTitled = async (side, title) =>
  (await side.desktop.cli('list_reminders')).filter((reminder) => reminder.title === title);
const searchHits = async (side, query) => side.desktop.cli('search', { query });
// A hit as both sides must show it: everything but the local row id and the index's score.
const comparable = (hits) => hits.map(({ docId, rank, ...rest }) => rest);

/** The files `writer` has written, as they lie in `side`'s sync folder: {name: bytes}. */
function deviceFiles(side, writer) {
  const dir = path.join(side.st.folder, 'shiye', writer.deviceId);
  const names = fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
  return Object.fromEntries(names.map((name) => [name, fs.readFileSync(path.join(dir, name)).toString('base64')]));
}
const changeNames = (files) => Object.keys(files).filter((name) => name.endsWith('.shiye-change'));

/** The next 1 January, for a reminder that never comes due while the test runs. */
function nextNewYear() {
  return `${new Date().getFullYear() + 1}-01-01`;
}

before(async () => {
  pair = await SyncthingPair.start('apps');
  for (const name of ['a', 'b']) {
    sides[name] = { name, st: pair[name], desktop: await Desktop.create(`sync-${name}`) };
  }
  // Each side is configured with the command-line tool before its app starts (the app reads
  // its settings at start). The second side joins only once the group file the first wrote
  // has crossed, as a second machine would.
  const groupFile = (side) => path.join(side.st.folder, 'shiye', 'group.json');
  for (const side of [sides.a, sides.b]) {
    if (side === sides.b) {
      const written = fs.readFileSync(groupFile(sides.a));
      await poll(() => fs.existsSync(groupFile(side)) && fs.readFileSync(groupFile(side)).equals(written), "a's group file in b's folder");
    }
    const settings = await side.desktop.cli('get_settings');
    assert.equal(
      await side.desktop.cli('save_settings', { settings: { ...settings, syncFolder: side.st.folder, deviceName: `e2e-${side.name}` } }),
      null,
    );
    assert.equal(await side.desktop.cli('set_sync_passphrase', { passphrase: PASSPHRASE }), null);
  }
  for (const side of [sides.a, sides.b]) await startApp(side);
});

after(async () => {
  for (const side of Object.values(sides)) await side.desktop.close();
  await pair?.close();
});

test('both apps see the sync folder with the key set, each under its own device id', async () => {
  const ids = {};
  for (const side of [sides.a, sides.b]) {
    const status = await side.desktop.cli('sync_status');
    assert.equal(status.enabled, true, JSON.stringify(status));
    assert.equal(status.keySet, true, JSON.stringify(status));
    assert.match(status.deviceId, /^[0-9a-f]{32}$/);
    assert.equal(status.deviceName, `e2e-${side.name}`);
    ids[side.name] = status.deviceId;
  }
  assert.notEqual(ids.a, ids.b);
  sides.a.deviceId = ids.a;
  sides.b.deviceId = ids.b;
});

test('a text copied on a is found by a search on b', async () => {
  for (const text of [DELETED_TEXT, KEPT_TEXT]) {
    await sides.a.desktop.copy(text);
    await poll(async () => (await entriesWith(sides.a, text)).length === 1, `"${text}" in a's journal`);
    const hit = await poll(
      async () => (await searchHits(sides.b, TOKEN)).find((h) => h.content === text),
      `a search for ${TOKEN} on b to find "${text}"`,
    );
    assert.equal(hit.docType, 'entry');
    assert.equal(hit.source, 'clipboard', 'carried as the copy it was');
  }
  for (const side of [sides.a, sides.b]) {
    assert.equal((await entriesWith(side, DELETED_TEXT)).length, 1, `${side.name}: once`);
    assert.equal((await entriesWith(side, KEPT_TEXT)).length, 1, `${side.name}: once`);
  }
  // Only a copied on its display: b's clipboard never held the texts.
  const bClipboard = await sides.b.desktop.display.x('xclip', ['-o', '-selection', 'clipboard']).catch(() => ({ stdout: '' }));
  assert.ok(!bClipboard.stdout.includes(TOKEN));
});

test('a note written on b is found by a search on a', async () => {
  const added = await sides.b.desktop.cli('add_entry', { content: NOTE_TEXT });
  assert.equal(added.source, 'manual');
  const hit = await poll(
    async () => (await searchHits(sides.a, TOKEN)).find((h) => h.content === NOTE_TEXT),
    `a search for ${TOKEN} on a to find "${NOTE_TEXT}"`,
  );
  assert.equal(hit.source, 'manual');
});

test('an entry deleted on b while a is stopped is gone from a once a starts again', async () => {
  const result = await sides.a.app.quitFromTray();
  assert.equal(result.code, 0);
  const before = changeNames(deviceFiles(sides.b, sides.b));
  const [entry] = await entriesWith(sides.b, DELETED_TEXT);
  assert.deepEqual(await sides.b.desktop.cli('delete_entries', { ids: [entry.id] }), { deleted: 1 });
  // b's app writes the deletion out; Syncthing carries it into a's folder.
  await poll(
    async () =>
      changeNames(deviceFiles(sides.b, sides.b)).some((name) => !before.includes(name)) &&
      (await sides.b.desktop.cli('sync_status')).pending === 0,
    "b's app to write the deletion out",
  );
  await poll(async () => {
    await pair.settled();
    return JSON.stringify(deviceFiles(sides.a, sides.b)) === JSON.stringify(deviceFiles(sides.b, sides.b));
  }, "b's files carried into a's folder, byte for byte");
  await startApp(sides.a);
  await poll(
    async () => !(await searchHits(sides.a, TOKEN)).some((h) => h.content === DELETED_TEXT),
    `"${DELETED_TEXT}" gone from a's search`,
  );
  for (const side of [sides.a, sides.b]) {
    assert.equal((await entriesWith(side, DELETED_TEXT)).length, 0, `${side.name}: deleted`);
    assert.equal((await entriesWith(side, KEPT_TEXT)).length, 1, `${side.name}: the other entry kept, once`);
    assert.equal((await entriesWith(side, NOTE_TEXT)).length, 1, `${side.name}: the note kept, once`);
  }
});

test('a reminder added on a is listed on b, also after b restarts', async () => {
  const added = await sides.a.desktop.cli('add_reminder', {
    title: REMINDER_TITLE,
    note: '来自另一台',
    kind: 'once',
    timeOfDay: '09:00',
    fireDate: nextNewYear(),
  });
  assert.equal(added.title, REMINDER_TITLE);
  const arrived = await poll(async () => (await remindersTitled(sides.b, REMINDER_TITLE))[0], `the reminder listed on b`);
  for (const key of ['note', 'kind', 'timeOfDay', 'fireDate', 'enabled']) {
    assert.deepEqual(arrived[key], added[key], key);
  }
  await restart(sides.b);
  assert.equal((await remindersTitled(sides.b, REMINDER_TITLE)).length, 1);
});

test('after both restart and another pass each, nothing is lost or doubled', async () => {
  for (const side of [sides.a, sides.b]) await restart(side);
  for (const side of [sides.a, sides.b]) {
    const pass = await side.desktop.cli('sync_now');
    assert.deepEqual(pass.errors, [], `${side.name}: ${JSON.stringify(pass)}`);
  }
  await pair.settled();
  for (const side of [sides.a, sides.b]) {
    assert.equal((await entriesWith(side, KEPT_TEXT)).length, 1, `${side.name}: the kept entry once`);
    assert.equal((await entriesWith(side, NOTE_TEXT)).length, 1, `${side.name}: the note once`);
    assert.equal((await entriesWith(side, DELETED_TEXT)).length, 0, `${side.name}: the deleted entry stays deleted`);
    assert.equal((await remindersTitled(side, REMINDER_TITLE)).length, 1, `${side.name}: the reminder once`);
    const status = await side.desktop.cli('sync_status');
    assert.equal(status.lastError, '', `${side.name}: ${JSON.stringify(status)}`);
    const other = side === sides.a ? sides.b : sides.a;
    assert.ok(
      status.devices.some((device) => device.deviceId === other.deviceId && device.error === ''),
      `${side.name} knows ${other.name}: ${JSON.stringify(status.devices)}`,
    );
  }
});

test('the same search gives the same results on both sides', async () => {
  const a = comparable(await searchHits(sides.a, TOKEN));
  const b = comparable(await searchHits(sides.b, TOKEN));
  assert.deepEqual(a.map((hit) => hit.content).sort(), [KEPT_TEXT, NOTE_TEXT].sort(), JSON.stringify(a));
  assert.deepEqual(b, a);
});

test("the sync folders hold only the group file and each device's own files: no conflict copies", () => {
  const known = [/^group\.json$/, /^[0-9a-f]{32}$/, /^[0-9a-f]{32}\/(\d{16}\.shiye-(change|snapshot)|device\.shiye-state)$/];
  for (const side of [sides.a, sides.b]) {
    const names = fs.readdirSync(path.join(side.st.folder, 'shiye'), { recursive: true }).map(String).sort();
    const unexpected = names.filter((name) => !known.some((pattern) => pattern.test(name)));
    assert.deepEqual(unexpected, [], `${side.name}: ${names.join(', ')}`);
    const devices = names.filter((name) => /^[0-9a-f]{32}$/.test(name));
    assert.deepEqual(devices, [sides.a.deviceId, sides.b.deviceId].sort(), `${side.name}: one folder per device`);
  }
});

// Sync between two devices through a plain shared folder, with the real app on one side and
// shiye-cli on the other's data folder: what the other device wrote is applied when the app
// starts, a copy made in the app goes out on its own within seconds, a delete made on the
// other side is applied while the app runs, and the settings section lists the other device.
// (The same with two Syncthing instances carrying the folder: tests/sync.)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG } from '../lib/harness.js';

const PASSPHRASE = 'e2e 同步口令 passphrase';
const FROM_LAPTOP = 'e2e sync: 笔记本上记下的一条';
const FROM_DESK = 'e2e sync: copied on the desk 台式机';

let desk;
let laptop;
let app;
let folder;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shiye-e2e-sync-'));
  desk = await Desktop.create('sync-desk');
  laptop = await Desktop.create('sync-laptop');
  for (const [side, name] of [
    [desk, '台式机'],
    [laptop, '笔记本'],
  ]) {
    const settings = await side.cli('get_settings');
    await side.cli('save_settings', { settings: { ...settings, syncFolder: folder, deviceName: name } });
    assert.equal(await side.cli('set_sync_passphrase', { passphrase: PASSPHRASE }), null);
  }
  await laptop.cli('add_entry', { content: FROM_LAPTOP });
  assert.equal((await laptop.cli('sync_now')).exported, 1);
  app = await desk.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desk?.close();
  await laptop?.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

const found = async (side, query) => (await side.cli('search', { query })).length;

test('what the other device wrote is applied when the app starts', async () => {
  await app.wait(async () => (await found(desk, '笔记本上记下')) === 1, {
    timeout: LONG,
    what: 'the laptop entry in the desk journal',
  });
});

test('a copy made in the app goes out on its own, a delete on the other side comes back', async () => {
  await desk.copy(FROM_DESK);
  await app.wait(async () => (await desk.entries()).some((e) => e.rawContent === FROM_DESK), {
    timeout: LONG,
    what: 'the copy recorded',
  });
  // The app's watcher writes the change out; the laptop only has to read the folder.
  await app.wait(async () => (await laptop.cli('sync_now')).imported > 0 && (await found(laptop, 'copied on the desk')) === 1, {
    timeout: LONG,
    what: 'the desk copy on the laptop',
  });
  const [entry] = (await laptop.entries()).filter((e) => e.rawContent === FROM_LAPTOP);
  assert.deepEqual(await laptop.cli('delete_entries', { ids: [entry.id] }), { deleted: 1 });
  await laptop.cli('sync_now');
  await app.wait(async () => (await found(desk, '笔记本上记下')) === 0, {
    timeout: LONG,
    what: 'the laptop delete applied in the running app',
  });
  const entries = await desk.entries();
  assert.equal(entries.filter((e) => e.rawContent === FROM_DESK).length, 1, 'nothing doubled');
});

test('the settings section lists the other device and says sync is on', async () => {
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  const page = await app.page();
  await app.wait(async () => (await app.text('.sync-device .device-name')) === '笔记本', {
    what: 'the laptop in the devices list',
  });
  // The section from its status line down.
  await page.evaluate(() => document.querySelector('.sync-state')?.scrollIntoView({ block: 'start' }));
  const status = await desk.cli('sync_status');
  assert.equal(status.enabled, true);
  assert.equal(status.lastError, '');
  assert.equal(status.devices[0].name, '笔记本');
  await app.screenshot('settings-sync.png');
});

// The sync folder's "选择…" in the settings view: the window program's folder dialog opens over
// the main window (its transient, stacked above it by the window manager, with the keyboard),
// at the folder in the field; a folder accepted in it lands in the field, and Escape leaves the
// field as it was. (Saving the field with the form is the page's own test: tests/sync.test.ts.)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop } from '../lib/harness.js';

const DIALOG_TITLE = '选择文件夹';

let desktop;
let app;
let page;

before(async () => {
  desktop = await Desktop.create('folder-picker');
  app = await desktop.launch();
  await app.waitUntilReady();
  // A first run shows the window at start: the tray menu is opened once the stand-in has handed
  // over, or the hand-over's focus change closes the menu under the keys meant for it.
  await app.waitWindowVisible();
});

after(async () => {
  await desktop?.close();
});

const fieldValue = () => page.evaluate(() => document.querySelector('#settings-sync-folder')?.value ?? null);

/** The top-level windows as the window manager stacks them, bottom first. */
async function stacking() {
  const { stdout } = await desktop.display.x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  return [...stdout.matchAll(/0x[0-9a-f]+/g)].map((m) => Number(m[0]));
}

async function transientFor(id) {
  const { stdout } = await desktop.display.x('xprop', ['-id', String(id), 'WM_TRANSIENT_FOR']);
  const m = /window id # (0x[0-9a-f]+)/.exec(stdout);
  return m ? Number(m[1]) : null;
}

async function openDialog() {
  await app.click('.sync-pick');
  const id = await app.wait(async () => (await desktop.display.windowsNamed(DIALOG_TITLE, { visible: true }))[0], {
    what: 'the folder dialog on screen',
  });
  await app.wait(async () => (await desktop.display.activeWindow()) === id, { what: 'the folder dialog to be active' });
  return id;
}

async function waitDialogGone() {
  await app.wait(async () => (await desktop.display.windowsNamed(DIALOG_TITLE, { visible: true })).length === 0, {
    what: 'the folder dialog to close',
  });
}

test('the folder dialog opens above the window, and its choice goes in the field', async () => {
  const chosen = path.join(desktop.home, 'sync-folder');
  fs.mkdirSync(chosen);
  fs.mkdirSync(path.join(desktop.home, 'elsewhere'));

  await app.trayMenu('设置');
  const main = await app.waitWindowVisible();
  page = await app.page();
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  assert.equal(await fieldValue(), '');

  // Opened from an empty field: at the home folder. The name typed is taken from there.
  const dialog = await openDialog();
  assert.equal(await transientFor(dialog), main, 'the dialog belongs to the main window');
  const order = await stacking();
  assert.ok(order.indexOf(dialog) > order.indexOf(main), `the dialog is stacked above the window: ${order}`);
  await desktop.display.type('sync-folder');
  await desktop.display.key('Return');
  // A completion list may take the first Return; the next one accepts.
  try {
    await app.wait(async () => (await fieldValue()) === chosen, { what: 'the chosen folder in the field', timeout: 5000 });
  } catch {
    await desktop.display.key('Return');
    await app.wait(async () => (await fieldValue()) === chosen, { what: 'the chosen folder in the field' });
  }
  await waitDialogGone();

  // Escape: the field keeps its folder, which is where the dialog opened.
  await openDialog();
  await desktop.display.key('Escape');
  await waitDialogGone();
  assert.equal(await fieldValue(), chosen);
  assert.equal(await app.isWindowVisible(), true);
  assert.equal(await desktop.display.activeWindow(), main, 'the keyboard is back with the window');
});

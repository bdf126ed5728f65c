// Starting with what a person's settings file may hold: a broken file (replaced by the defaults,
// the window shown as on a first run), a file with only some keys (kept as it is, the app stays
// in the tray), and a shortcut that cannot be used (a warning, the app runs on).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, fileMode } from '../lib/harness.js';

let desktop;
let app;
let settingsFile;

before(async () => {
  desktop = await Desktop.create('startup');
  await desktop.cli('get_settings'); // data directory, journal and a settings file
  settingsFile = path.join(desktop.dataDir, 'settings.json');
});

after(async () => {
  await desktop?.close();
});

async function quit() {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
}

test('a settings file that is not JSON is replaced by the defaults and the window is shown', async () => {
  fs.writeFileSync(settingsFile, '{"theme": "dark", oops', { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  await app.waitWindowVisible('the window to be shown as on a first run');
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');

  const written = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  assert.equal(written.theme, 'light', 'the defaults were written over the broken file');
  assert.equal(written.hotkey, 'CommandOrControl+Alt+Space');
  assert.equal(fileMode(settingsFile), 0o600);
  assert.equal((await app.frameState()).theme, 'light');
  await quit();
});

test('a settings file with only some keys is kept as it is; the app starts in the tray', async () => {
  const partial = '{"theme":"dark"}';
  fs.writeFileSync(settingsFile, partial, { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), [], 'no window is mapped');
  assert.equal(fs.readFileSync(settingsFile, 'utf8'), partial, 'the file is not rewritten');

  // The missing keys take their defaults: the default shortcut works.
  await desktop.display.key('ctrl+alt+space');
  await app.waitWindowVisible('the default hotkey to show the window');
  await app.waitFrame((s) => s.view === 'search' && s.theme === 'dark', 'the search view in the dark theme');
  assert.equal(fs.readFileSync(settingsFile, 'utf8'), partial, 'still not rewritten');
  await quit();
});

test('a shortcut that cannot be parsed only logs a warning; the app runs on', async () => {
  fs.writeFileSync(settingsFile, '{"hotkey":"Ctrl+Alt+"}', { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  await app.wait(() => app.log().includes('全局快捷键注册失败（不影响使用）: 快捷键解析失败: '), {
    what: 'the warning about the shortcut',
  });
  assert.ok(app.alive);
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), []);

  // The tray still brings the window.
  await app.trayClick();
  await app.waitWindowVisible('a tray click to show the window');
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');
  await quit();
});

// The Debian package as a person gets it: its contents extracted into a folder of their own
// (SHIYE_PACKAGE_ROOT, made by tests/package/check.sh with dpkg-deb -x), the extracted `shiye`
// started from there under the private display: the tray icon, the first-run window with the page
// from the window module in the package's private library folder, a copied text in the journal
// as the extracted `shiye-cli` reads it, launch at login pointing at the extracted program, and
// "退出".

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG, SHIYE_BIN, SHIYE_CLI } from '../lib/harness.js';

const ROOT = process.env.SHIYE_PACKAGE_ROOT;

let desktop;
let app;

before(async () => {
  assert.ok(ROOT, 'SHIYE_PACKAGE_ROOT names the extracted package');
  assert.equal(SHIYE_BIN, path.join(ROOT, 'usr/bin/shiye'));
  assert.equal(SHIYE_CLI, path.join(ROOT, 'usr/bin/shiye-cli'));
  desktop = await Desktop.create('package');
});

after(async () => {
  await desktop?.close();
});

test('the extracted app starts in the tray, shows its first-run page and stores a copy', async () => {
  app = await desktop.launch();
  const icon = await app.waitUntilReady();
  assert.deepEqual(icon.wmClass, ['shiye', 'Shiye']);
  await app.waitWindowVisible('the first-run window');
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the page with the search field focused');

  const text = `copied into the packaged app ${Date.now()}`;
  await desktop.copy(text);
  const entry = await app.wait(async () => (await desktop.entries()).find((e) => e.rawContent === text), {
    timeout: LONG,
    what: 'the copy in the journal, read by the extracted shiye-cli',
  });
  assert.equal(entry.source, 'clipboard');

  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

test('launch at login points at the extracted program, with no build-folder warning', async () => {
  const settingsFile = path.join(desktop.dataDir, 'settings.json');
  const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  fs.writeFileSync(settingsFile, JSON.stringify({ ...settings, autostart: true }), { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  const entryFile = path.join(desktop.configHome, 'autostart/com.shiye.desktop.desktop');
  const entry = await app.wait(() => fs.existsSync(entryFile) && fs.readFileSync(entryFile, 'utf8'), {
    what: 'the autostart entry',
  });
  assert.match(entry, new RegExp(`\\nExec=${SHIYE_BIN.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n`));
  assert.ok(!app.log().includes('构建目录'), app.logTail());
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

// Copying, as the journal sees it: a normal start (tray only), a copied text stored once however
// often the clipboard is polled, trimmed text, and a copy marked secret by a password manager
// never stored. The journal is read with shiye-cli while the app runs.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Desktop, LONG, delay } from '../lib/harness.js';

let desktop;
let app;

// Long enough for several clipboard polls (every 500 ms by default).
const SEVERAL_POLLS_MS = 2000;
const EARLY_TEXT = `e2e copied before the start ${Date.now()}`;

before(async () => {
  desktop = await Desktop.create('clipboard');
  // An existing settings file: this start is not a first run.
  await desktop.cli('get_settings');
  // Something copied before the app starts.
  await desktop.copy(EARLY_TEXT);
  app = await desktop.launch();
});

after(async () => {
  await desktop?.close();
});

const withContent = (entries, text) => entries.filter((entry) => entry.rawContent === text);

async function waitForEntry(text) {
  return app.wait(async () => withContent(await desktop.entries(), text)[0], {
    timeout: LONG,
    what: `an entry "${text}" in the journal`,
  });
}

test('a normal start shows no window; the tray icon is in the tray host', async () => {
  const icon = await app.waitUntilReady();
  assert.deepEqual(icon.wmClass, ['shiye', 'Shiye']);
  assert.ok(icon.width > 0 && icon.height > 0);
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), [], 'no window is mapped');
  assert.ok(app.alive);
});

test('the text on the clipboard at start-up is stored', async () => {
  const entry = await waitForEntry(EARLY_TEXT);
  assert.equal(entry.source, 'clipboard');
});

test('a copied text lands in the journal once, however often the clipboard is read', async () => {
  await app.waitUntilReady();
  const text = `e2e clipboard ${Date.now()}`;
  await desktop.copy(text);
  const entry = await waitForEntry(text);
  assert.equal(entry.source, 'clipboard');

  // The text stays on the clipboard for several more polls.
  await delay(SEVERAL_POLLS_MS);
  assert.equal(withContent(await desktop.entries(), text).length, 1, 'still one entry after more polls');

  // Another copy proves the loop kept polling; the first text is still there once.
  const next = `e2e clipboard next ${Date.now()}`;
  await desktop.copy(next);
  await waitForEntry(next);
  const entries = await desktop.entries();
  assert.equal(withContent(entries, text).length, 1);
  assert.equal(withContent(entries, next).length, 1);

  // Copying the first text again the same day adds nothing (de-duplicated per day).
  await desktop.copy(text);
  const fence = `e2e clipboard fence ${Date.now()}`;
  await delay(SEVERAL_POLLS_MS);
  await desktop.copy(fence);
  await waitForEntry(fence);
  assert.equal(withContent(await desktop.entries(), text).length, 1, 'the same text the same day is kept once');
});

test('copied text is stored without surrounding white space', async () => {
  await app.waitUntilReady();
  const core = `e2e padded ${Date.now()}`;
  await desktop.copy(`   ${core}\t\n`);
  const entry = await waitForEntry(core);
  assert.equal(entry.rawContent, core);
});

test('a copy marked secret by a password manager is never stored', async () => {
  await app.waitUntilReady();
  const secret = `hunter2-${Date.now()}`;
  await desktop.copy(secret, 'secret');
  // The marked text sits on the clipboard for several polls ...
  await delay(SEVERAL_POLLS_MS);
  // ... then an unmarked copy, offered by the same helper, shows that the app reads it.
  const plain = `e2e after secret ${Date.now()}`;
  await desktop.copy(plain, '');
  await waitForEntry(plain);

  const entries = await desktop.entries();
  assert.deepEqual(
    entries.filter((entry) => entry.rawContent.includes(secret)),
    [],
    'the secret is not in the journal',
  );
  const found = await desktop.cli('search', { query: secret, limit: 10 });
  assert.deepEqual(found, [], 'the secret cannot be found');
  assert.ok(!app.log().includes(secret), 'the secret is not in the log');
});

test('"退出" ends the app with status 0', async () => {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

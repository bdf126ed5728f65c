// Copied screenshots, as the journal and the page see them: a rendered screenshot put on the
// clipboard by another program (xclip, image/png) becomes an entry of source "image" with its
// file and thumbnail in images/; once its text is recognised a word from it finds it; the page
// shows its thumbnail and picture through the app's own scheme (nothing else is served there);
// "复制图片" puts the very PNG back on the clipboard without a second entry; deleting the entry
// removes its files; paused, nothing is recorded; an image over the cap is skipped with one log
// line. Screenshot: docs/images/image-entry.png.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG, REPO, delay, run } from '../lib/harness.js';

let desktop;
let app;
let page;
let entry;

// A word no other entry holds, in the picture only: of letters that recognition does not
// mistake for others (no i, l, j, m, n, r, u, v, w).
const WORD = `quokka${[...String(Date.now()).slice(-5)].map((d) => 'bdfhkpstxz'[Number(d)]).join('')}`;
// Long enough for several clipboard polls (every 500 ms by default).
const SEVERAL_POLLS_MS = 2000;
// Recognition of a 1280×800 screenshot takes a few seconds, more on a loaded machine.
const RECOGNITION = 180_000;

const imageEntries = async () => (await desktop.entries()).filter((e) => e.source === 'image');
const imagesDir = () => path.join(desktop.dataDir, 'images');

before(async () => {
  desktop = await Desktop.create('images');
  await desktop.cli('get_settings'); // not a first run: no window at start
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
});

test('a screenshot copied by another program becomes an image entry with its files', async () => {
  const file = path.join(desktop.root, 'screenshot.png');
  await run('bash', [path.join(REPO, 'tests/helpers/make_screenshot.sh'), file, WORD, '1280x800'], {
    timeout: LONG,
  });
  await desktop.copyImage(file);
  entry = await app.wait(async () => (await imageEntries())[0], { timeout: LONG, what: 'an image entry' });
  assert.equal(entry.image.width, 1280);
  assert.equal(entry.image.height, 800);
  assert.equal(path.dirname(entry.image.path), imagesDir());
  assert.match(path.basename(entry.image.path), /^[0-9a-f]{64}\.png$/);
  assert.equal(path.basename(entry.image.thumbnailPath), path.basename(entry.image.path).replace('.png', '.thumb.png'));
  assert.ok(fs.statSync(entry.image.path).size > 0 && fs.statSync(entry.image.thumbnailPath).size > 0);

  // Still on the clipboard for several polls: one entry.
  await delay(SEVERAL_POLLS_MS);
  assert.equal((await imageEntries()).length, 1);
});

test('once recognised, a word from the picture finds it', async () => {
  assert.ok(entry, 'the image entry of the test before');
  await app.wait(
    async () => (await desktop.entries()).find((e) => e.id === entry.id)?.image.ocrStatus === 'read',
    { timeout: RECOGNITION, what: 'the picture recognised' },
  );
  const hits = await desktop.cli('search', { query: WORD, limit: 10 });
  assert.ok(
    hits.some((hit) => hit.docType === 'entry' && hit.docId === String(entry.id)),
    `"${WORD}" finds the image entry: ${JSON.stringify(hits)}`,
  );
});

test('the page shows the thumbnail and the picture, served through its own scheme only', async () => {
  assert.ok(entry, 'the image entry of the tests before');
  await app.trayMenu('打开 / 搜索');
  await app.waitWindowVisible();
  page = await app.page();
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  await app.click('#search-input');
  await app.waitFrame((s) => s.focused === 'search-input', 'the search field focused');
  await page.keyboard.sendCharacter(WORD);
  const item = `.result-item[data-doc="entry:${entry.id}"]`;
  const thumb = await app.pageWait(
    (sel) => {
      const img = document.querySelector(`${sel} img.entry-thumb`);
      return img && img.complete && img.naturalWidth > 0 ? { src: img.src, width: img.naturalWidth } : null;
    },
    item,
    'the hit with its thumbnail loaded',
    LONG,
  );
  assert.equal(thumb.src, `shiye://app/images/${path.basename(entry.image.thumbnailPath)}`);
  assert.ok(thumb.width <= 256);

  await app.click(item);
  const picture = await app.pageWait(
    () => {
      const img = document.querySelector('img.entry-picture');
      return img && img.complete && img.naturalWidth > 0 ? { src: img.src, width: img.naturalWidth } : null;
    },
    undefined,
    'the picture loaded in the detail pane',
    LONG,
  );
  assert.equal(picture.src, `shiye://app/images/${path.basename(entry.image.path)}`);
  assert.equal(picture.width, 1280);
  // Let the layout settle before the picture is taken.
  await delay(500);
  await app.screenshot('image-entry.png');

  // Beside the journal's own image names nothing is served from that folder.
  const hash = path.basename(entry.image.path, '.png');
  // Loaded as pictures are (the engine lets the page fetch() no custom scheme).
  const served = await page.evaluate(async (names) => {
    const load = (name) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve('refused');
        img.src = `/images/${name}`;
      });
    const out = {};
    for (const name of names) out[name] = await load(name);
    return out;
  }, [`${hash}.png`, `${hash}.thumb.png`, `${hash.toUpperCase()}.png`, `${hash}.jpg`, '..%2Fshiye.db', `${hash.slice(1)}.png`]);
  assert.deepEqual(served, {
    [`${hash}.png`]: 1280,
    [`${hash}.thumb.png`]: thumb.width,
    [`${hash.toUpperCase()}.png`]: 'refused',
    [`${hash}.jpg`]: 'refused',
    '..%2Fshiye.db': 'refused',
    [`${hash.slice(1)}.png`]: 'refused',
  });
});

test('"复制图片" puts the stored PNG back on the clipboard, and no second entry appears', async () => {
  assert.ok(page, 'the detail pane of the test before');
  await app.click('[data-action="copy-image"]');
  const stored = fs.readFileSync(entry.image.path);
  await app.wait(
    async () => {
      const pasted = await desktop.pasted('image/png').catch(() => Buffer.alloc(0));
      return pasted.equals(stored);
    },
    { what: 'the stored PNG on the clipboard' },
  );
  await delay(SEVERAL_POLLS_MS);
  assert.deepEqual(
    (await imageEntries()).map((e) => e.id),
    [entry.id],
    'the copy back is not recorded again',
  );
});

test('deleting the entry removes its picture and thumbnail from images/', async () => {
  assert.ok(page, 'the detail pane of the tests before');
  await app.click('[data-action="delete"]');
  await app.wait(async () => (await app.text('.dialog-question'))?.startsWith('删除这条记录？'), {
    what: 'the confirmation',
  });
  await app.click('.dialog-card [data-answer="yes"]');
  await app.wait(async () => (await imageEntries()).length === 0, { what: 'the image entry gone' });
  await app.wait(() => !fs.existsSync(entry.image.path) && !fs.existsSync(entry.image.thumbnailPath), {
    what: 'the files gone from images/',
  });
  assert.deepEqual(fs.readdirSync(imagesDir()), []);
});

test('paused, a copied screenshot is not recorded; an image over 32 MiB is skipped with one log line', async () => {
  await app.trayMenu('暂停记录剪贴板', '直到恢复');
  await app.wait(async () => (await desktop.cli('capture_status')).untilResume === true, { what: 'the pause' });
  const paused = path.join(desktop.root, 'paused.png');
  await run('bash', [path.join(REPO, 'tests/helpers/make_screenshot.sh'), paused, 'pausedword', '640x400'], {
    timeout: LONG,
  });
  await desktop.copyImage(paused);
  await delay(SEVERAL_POLLS_MS);
  assert.deepEqual(await imageEntries(), [], 'nothing recorded while paused');
  await app.trayMenu('恢复记录');
  await app.wait(async () => (await desktop.cli('capture_status')).untilResume === false, { what: 'the resume' });

  // 33 MiB offered as a PNG: its size is all that is looked at.
  const huge = path.join(desktop.root, 'huge.png');
  fs.writeFileSync(huge, crypto.randomBytes(33 * 1024 * 1024));
  const said = () => app.log().split('\n').filter((line) => line.includes('剪贴板图片过大')).length;
  const before = said();
  await desktop.copyImage(huge);
  await app.wait(() => said() === before + 1, { what: 'the log line about the image over the cap' });
  await delay(SEVERAL_POLLS_MS);
  assert.equal(said(), before + 1, 'said once, however long it stays');
  assert.deepEqual(await imageEntries(), []);
});

test('"退出" ends the app with status 0', async () => {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

// The hotkey after the window's process was let go: a stand-in window is on screen at once and
// takes every key typed while the page starts; the page's search field then holds exactly what
// was typed, with its results. Escape on the stand-in hides it and leaves nothing behind. A query
// left on the page is shown selected in the stand-in, as a search field shows it, and an Enter
// typed early asks the AI once the results are there.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import path from 'node:path';

import { startFakeAi } from '../lib/fake_ai.js';
import { Desktop, IMAGES_DIR, LONG, STAND_IN_TITLE, delay, run } from '../lib/harness.js';

const HOTKEY = 'ctrl+alt+space';
const WORD = 'quokkamint';
const ANSWER = '袋鼠的表亲就在这条记录里。';

let desktop;
let app;
let ai;

async function windowProcesses() {
  const found = await run('pgrep', ['-P', String(app.child.pid), '-f', 'shiye-window']).catch(() => ({ stdout: '' }));
  return found.stdout.split('\n').filter(Boolean).map(Number);
}

const releases = () => app.log().split('窗口进程已结束').length - 1;

/** Hides the window (Escape) and waits until its process has been let go. */
async function hideAndRelease() {
  const before = releases();
  if (await app.isWindowVisible()) {
    await desktop.display.key('Escape');
    await app.waitWindowHidden();
  }
  await app.wait(() => releases() > before, { timeout: LONG, what: 'the window process to be let go' });
  await app.wait(async () => (await windowProcesses()).length === 0, { what: 'no window process left' });
  await app.disconnect();
}

async function standInVisible() {
  return (await desktop.display.windowsNamed(STAND_IN_TITLE, { visible: true })).length > 0;
}

/** A picture of the stand-in while it is up (it is up for about a second: a miss is no fault). */
async function standInScreenshot(name) {
  const [id] = await desktop.display.windowsNamed(STAND_IN_TITLE, { visible: true });
  if (id === undefined) return;
  await desktop.display.screenshot(id, path.join(IMAGES_DIR, name)).catch(() => undefined);
}

async function searchField() {
  const page = await app.page();
  return page.evaluate(() => ({
    query: document.querySelector('#search-input')?.value ?? null,
    caret: document.querySelector('#search-input')?.selectionStart ?? null,
    results: [...document.querySelectorAll('.result-item')].map((e) => e.textContent),
  }));
}

before(async () => {
  desktop = await Desktop.create('typeahead');
  // Not a first run (the app starts in the tray), with an AI to answer an Enter.
  ai = await startFakeAi({ answer: ANSWER });
  const settings = await desktop.cli('get_settings');
  assert.equal(await desktop.cli('save_settings', { settings: { ...settings, apiKey: 'sk-typeahead', baseUrl: ai.baseUrl } }), null);
  await desktop.cli('add_entry', { content: `袋鼠的表亲 ${WORD} 在这里` });
  await desktop.cli('add_entry', { content: '另一条无关的记录' });
  app = await desktop.launch({ env: { SHIYE_WINDOW_RELEASE_SECONDS: '2' } });
  await app.waitUntilReady();
});

test('the first show of a session: the stand-in comes up as a bare frame and fills in; what is typed meanwhile reaches the field', async () => {
  await desktop.display.key(HOTKEY);
  await app.wait(standInVisible, { what: 'the stand-in' });
  await desktop.display.type('kangaroo');
  await app.waitWindowVisible('the real window after the stand-in');
  let last = null;
  await app.wait(async () => (last = await searchField()).query === 'kangaroo', {
    what: 'the field to hold kangaroo',
    context: () => JSON.stringify(last),
  });
  assert.match(app.log(), /替身窗口已画出标题与搜索框/, 'the frame came first, its text after');
  // Its release: what follows is the cold show of a person's day.
  await hideAndRelease();
});

after(async () => {
  await desktop?.close();
  await ai?.close();
});

test('typed at once after the hotkey, every key reaches the search field, with its results', async () => {
  await desktop.display.key(HOTKEY);
  await desktop.display.type(WORD);
  await app.wait(async () => (await standInVisible()) || (await app.isWindowVisible()), {
    what: 'a window on screen',
  });
  await standInScreenshot('stand-in-light.png');
  await app.waitWindowVisible('the real window after the stand-in');
  await app.wait(async () => (await searchField()).query === WORD, { what: `the field to hold ${WORD}` });
  await app.wait(async () => (await searchField()).results.some((t) => t.includes(WORD)), {
    what: 'the results of the typed word',
  });
  const field = await searchField();
  assert.equal(field.query, WORD);
  assert.equal(field.caret, WORD.length, 'the caret where it was');
  await app.wait(async () => !(await standInVisible()), { what: 'the stand-in to go' });
  await app.waitWindowActive('the real window to keep the keyboard');
  await app.screenshot('typeahead-after-handover.png');
  // The stand-in takes the page's theme: dark from here on.
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  const page = await app.page();
  await page.select('#settings-theme', 'dark');
  await page.evaluate(() => document.querySelector('.settings-save').click());
  await app.waitFrame((s) => s.theme === 'dark', 'the dark theme applied');
  await hideAndRelease();
});

test('Backspace in the middle of the typing counts as it would in the field (dark theme)', async () => {
  await desktop.display.key(HOTKEY);
  await desktop.display.type('quokkax');
  await standInScreenshot('stand-in-dark.png');
  await desktop.display.key('BackSpace');
  await desktop.display.type('mint');
  await app.waitWindowVisible('the real window after the stand-in');
  let last = null;
  await app.wait(async () => (last = await searchField()).query === WORD, {
    what: `the field to hold ${WORD}`,
    context: () => JSON.stringify(last),
  });
  await app.wait(async () => !(await standInVisible()), { what: 'the stand-in to go' });
  await app.screenshot('typeahead-after-handover-dark.png');
  await hideAndRelease();
});

test('Escape on the stand-in hides it; the page does not come up, and nothing typed is left', async () => {
  const pagesBefore = app.log().split('窗口进程的页面已就绪').length;
  await desktop.display.key(HOTKEY);
  await app.wait(standInVisible, { what: 'the stand-in' });
  await desktop.display.type('abc');
  await desktop.display.key('Escape');
  await app.wait(async () => !(await standInVisible()), { what: 'the stand-in to hide' });
  // The window's process goes on starting behind it, and must not show the page.
  await app.wait(() => app.log().split('窗口进程的页面已就绪').length > pagesBefore, {
    timeout: LONG,
    what: 'the page to be ready',
  });
  await delay(1500);
  assert.equal(await app.isWindowVisible(), false, 'the page flashed up after Escape');
  await desktop.display.key(HOTKEY);
  await app.waitWindowVisible();
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  assert.ok(!(await searchField()).query.includes('abc'), 'nothing typed is left behind');
});

test('a query left on the page is shown selected: End keeps it, the typing adds to it, and an early Enter asks the AI', async () => {
  const page = await app.page();
  await page.click('#search-input', { clickCount: 3 }); // what the last test left, selected
  await page.keyboard.press('Backspace');
  await page.type('#search-input', 'quokka');
  await app.wait(async () => (await searchField()).results.some((t) => t.includes(WORD)), { what: 'the kept results' });
  await hideAndRelease();

  await desktop.display.key(HOTKEY);
  await app.wait(standInVisible, { what: 'the stand-in' });
  await standInScreenshot('stand-in-kept-query.png');
  await desktop.display.key('End');
  await desktop.display.type('mint');
  await desktop.display.key('Return');
  await app.waitWindowVisible('the real window after the stand-in');
  let last = null;
  await app.wait(async () => (last = await searchField()).query === WORD, {
    what: `the field to hold ${WORD}`,
    context: () => JSON.stringify(last),
  });
  const answered = await app.pageWait(
    (text) => document.querySelector('.ai-answer')?.textContent?.includes(text),
    ANSWER,
    'the AI answer asked by the early Enter',
  );
  assert.ok(answered);
  assert.equal(ai.of('answer').length, 1, 'one question for one Enter');
  assert.ok((await searchField()).results.some((t) => t.includes(WORD)), 'the results the answer came from');
});

// The window process gives its memory back: after the window has stayed hidden for a while (a
// few seconds here, through SHIYE_WINDOW_RELEASE_SECONDS) the web engine's processes end, and
// the next show brings the page back as the person left it: the view, the query and its
// results, how far the list was scrolled, the unsaved note, an open entry with unsaved edits.
// A reminder that falls due while the engine is gone still brings the window forward with its
// alert, once. An AI answer still streaming when the window is let go is ended: nobody is left
// to read it.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { piecesOf, startFakeAi } from '../lib/fake_ai.js';
import { Desktop, LONG, delay, run } from '../lib/harness.js';

const RELEASE_SECONDS = 3;
// The reminder loop looks every 30 s: a reminder for the next minute fires within a minute and
// a half, plus the time the window process needs to start.
const ALERT_DEADLINE = 180_000;
const ENTRIES = 40;
const NOTE = '还没保存的灵感：释放之后也要在';
const EDITED_TITLE = '改过但没保存的标题';
const TITLE_FIELD = '.entry-editor input[placeholder="标题（可留空）"]';
const ANSWER = '这是一段很长的回答，窗口释放时还没有说完，后面的部分不该再写给任何人。';
const PIECES_BEFORE_RELEASE = 3;

let desktop;
let app;
let ai;

const two = (n) => String(n).padStart(2, '0');

function comingMinute() {
  const at = new Date(Date.now() + 10_000);
  at.setSeconds(0, 0);
  at.setMinutes(at.getMinutes() + 1);
  return {
    fireDate: `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`,
    timeOfDay: `${two(at.getHours())}:${two(at.getMinutes())}`,
  };
}

/** The pids of the app's window process (and so of its web engine), by parent. */
async function windowProcesses() {
  const found = await run('pgrep', ['-P', String(app.child.pid), '-f', 'shiye-window']).catch(() => ({ stdout: '' }));
  return found.stdout.split('\n').filter(Boolean).map(Number);
}

async function hideAndWaitForRelease(releasesBefore) {
  if (await app.isWindowVisible()) {
    await app.click('button[aria-label="关闭到托盘（Esc）"]');
    await app.waitWindowHidden();
  }
  await app.wait(() => app.log().split('窗口进程已结束').length - 1 > releasesBefore, {
    timeout: LONG,
    what: 'the window process to end after the window stayed hidden',
  });
  await app.wait(async () => (await windowProcesses()).length === 0, { what: 'no window process left' });
  await app.disconnect();
}

const releases = () => app.log().split('窗口进程已结束').length - 1;

async function searchState() {
  const page = await app.page();
  return page.evaluate(() => ({
    query: document.querySelector('#search-input')?.value ?? null,
    results: document.querySelectorAll('.result-item').length,
    scroll: Math.round(document.querySelector('.search-results')?.scrollTop ?? -1),
    note: document.querySelector('.note-input')?.value ?? null,
  }));
}

before(async () => {
  desktop = await Desktop.create('release');
  ai = await startFakeAi({ answer: ANSWER });
  // Not a first run (the app starts in the tray); the AI on, the idle organiser out of the way.
  const settings = await desktop.cli('get_settings');
  const next = { ...settings, apiKey: 'sk-e2e-release', baseUrl: ai.baseUrl, idleThresholdMin: 60 };
  assert.equal(await desktop.cli('save_settings', { settings: next }), null);
  for (let i = 0; i < ENTRIES; i++) {
    await desktop.cli('add_entry', { content: `释放探针 release-probe 第 ${i} 条\n第二行\n第三行` });
  }
  app = await desktop.launch({ env: { SHIYE_WINDOW_RELEASE_SECONDS: String(RELEASE_SECONDS) } });
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
  await ai?.close();
});

test('hidden for a while, the window process ends; the next show brings back query, results, scroll and note, and a reminder due meanwhile shows its alert', async () => {
  assert.deepEqual(await windowProcesses(), [], 'no window process before the first show');
  await app.trayClick();
  await app.waitWindowVisible();
  const page = await app.page();
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  await page.type('#search-input', 'release-probe');
  await app.wait(async () => (await searchState()).results > 10, { what: 'the search results' });
  await page.evaluate(() => {
    document.querySelector('.search-results').scrollTop = 240;
  });
  await page.type('.note-input', NOTE);
  const before = await searchState();
  assert.ok(before.scroll > 100, `the list is scrolled: ${before.scroll}`);
  assert.equal((await windowProcesses()).length, 1, 'one window process while shown');

  await hideAndWaitForRelease(0);
  assert.match(app.log(), /窗口已隐藏 \d+ 秒，结束窗口进程以归还内存/);
  assert.ok(app.alive, 'the tray process lives on');

  // Due while nothing of the web engine runs: the tray process starts the window for it.
  await desktop.cli('add_reminder', { title: '释放期间的提醒', note: '', kind: 'once', ...comingMinute() });
  // Due up to 70 s from now, at the start of a minute.
  await app.waitWindowVisible('the due reminder to bring the window forward', ALERT_DEADLINE);
  const shown = await app.waitFrame((s) => s.alert !== null, 'the reminder alert on the page', ALERT_DEADLINE);
  assert.equal(shown.alert.title, '释放期间的提醒');
  assert.equal(shown.alert.more, null, 'the alert comes once');
  // The results are read again from the journal once the page is back: a moment after the alert.
  let restored = null;
  await app.wait(async () => JSON.stringify((restored = await searchState())) === JSON.stringify(before), {
    what: 'the restored results',
    context: () => JSON.stringify(restored),
  });
  assert.deepEqual(await searchState(), before, 'query, results, scroll and note as they were left');
  await app.screenshot('window-after-release.png');
  await app.display.key('Escape');
  await app.waitFrame((s) => s.alert === null, 'Escape to take the alert away');
  assert.equal((await searchState()).note, NOTE, 'the note is still there to be saved');
  const entries = await desktop.cli('list_entries', { page: 1, pageSize: 100 }).catch(() => null);
  if (entries?.entries) {
    assert.ok(!entries.entries.some((e) => e.rawContent === NOTE), 'restoring saved nothing');
  }
});

test('an answer still streaming when the window is let go ends: the service sees its connection closed', async () => {
  // The search of the test before, on screen.
  const before = await searchState();
  assert.equal(before.query, 'release-probe');
  ai.streaming = { pieces: piecesOf(ANSWER, 2), gapMs: 20, holdAfter: PIECES_BEFORE_RELEASE };
  const streamsBefore = ai.streams.length;
  await app.click('.ask-button');
  await app.wait(() => ai.streams.length > streamsBefore && ai.streams.at(-1).pieces.length === PIECES_BEFORE_RELEASE, {
    what: `the service to have sent ${PIECES_BEFORE_RELEASE} pieces and to hold`,
  });
  const stream = ai.streams.at(-1);

  await hideAndWaitForRelease(releases());
  await app.wait(() => stream.closedEarly, { what: 'the service to see its connection closed' });
  assert.match(app.log(), /页面已不在，停止 1 个进行中的 AI 回答/);
  ai.goOn();
  await delay(500);
  assert.equal(stream.pieces.length, PIECES_BEFORE_RELEASE, 'nothing more was written for a page that is gone');
  assert.doesNotMatch(app.log(), /界面尚未就绪，丢弃/, 'no held event was pushed out');

  // Shown again, the search is back as it was, for the tests after this one.
  await app.trayClick();
  await app.waitWindowVisible();
  await app.wait(async () => (await searchState()).results === before.results, { what: 'the restored results' });
});

test('an open entry with unsaved edits comes back after a release, and the show from the tray gives it the keyboard', async () => {
  const page = await app.page();
  await app.click('.result-item');
  await app.pageWait((sel) => document.querySelector(sel), TITLE_FIELD, 'the entry fields');
  await page.evaluate(
    (sel, title) => {
      const input = document.querySelector(sel);
      input.value = title;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    TITLE_FIELD,
    EDITED_TITLE,
  );
  await hideAndWaitForRelease(releases());

  await app.trayClick();
  await app.waitWindowVisible();
  await app.pageWait(
    ([sel, title]) => document.querySelector(sel)?.value === title,
    [TITLE_FIELD, EDITED_TITLE],
    'the open entry with its unsaved title',
  );
  await app.waitWindowActive();
});

test('toggles stay right while the window process starts: show then hide at once ends hidden, and the next shows', async () => {
  await hideAndWaitForRelease(releases());
  const toggle = async () => {
    const later = await desktop.launch({ args: ['--toggle'] });
    const result = await later.exited;
    assert.equal(result.code, 0, later.logTail());
  };
  // The second toggle comes while the first show's window process is still starting.
  await toggle();
  await toggle();
  await delay(3000);
  assert.equal(await app.isWindowVisible(), false, 'two toggles leave the window hidden');
  await toggle();
  await app.waitWindowVisible('a third toggle to show the window');
  await app.waitWindowActive();
});

// The person's control over what is kept and sent: recording paused and resumed from the tray,
// a copied token kept out while the copy after it is stored, an entry deleted from the detail
// pane, the record of what went to the AI service after an AI answer, and the last minutes
// forgotten from the tray. The journal is read with shiye-cli while the app runs.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeAi } from '../lib/fake_ai.js';
import { Desktop, LONG, delay } from '../lib/harness.js';

let desktop;
let app;
let ai;
let page;

// Long enough for several clipboard polls (every 500 ms by default).
const SEVERAL_POLLS_MS = 2000;
const API_KEY = 'sk-e2e-privacy-key';
const ANSWER = '（隐私场景的测试回答）';
const AI_QUERY = '没有直接命中的问题';
const DOOMED = 'e2e privacy: an entry to be deleted from the detail pane';
// A token of a well-known format (a GitHub personal access token's shape).
const TOKEN = `ghp_${'A1b2C3d4E5f6G7h8I9j0'.repeat(2).slice(0, 36)}`;

before(async () => {
  desktop = await Desktop.create('privacy');
  ai = await startFakeAi({ terms: JSON.stringify({ terms: ['copied after'] }), answer: ANSWER });
  const settings = await desktop.cli('get_settings');
  assert.equal(await desktop.cli('save_settings', { settings: { ...settings, apiKey: API_KEY, baseUrl: ai.baseUrl } }), null);
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
  await ai?.close();
});

const stored = async (text) => (await desktop.entries()).filter((entry) => entry.rawContent === text);

async function waitStored(text) {
  return app.wait(async () => (await stored(text))[0], { timeout: LONG, what: `an entry "${text}" in the journal` });
}

/** The pause as the journal's settings file says it (the CLI reads it). */
async function waitPaused(untilResume) {
  await app.wait(async () => (await desktop.cli('capture_status')).untilResume === untilResume, {
    what: `capturePaused ${untilResume} in settings.json`,
  });
}

/** Which of the texts the journal's files still hold, as bytes. */
async function journalFilesHolding(texts) {
  const files = await Promise.all(
    ['shiye.db', 'shiye.db-wal'].map((name) => fs.readFile(path.join(desktop.dataDir, name)).catch(() => Buffer.alloc(0))),
  );
  return texts.filter((t) => files.some((bytes) => bytes.includes(Buffer.from(t, 'utf8'))));
}

const click = (selector) => app.click(selector);
const text = (selector) => app.text(selector);

async function waitText(selector, expected, what = `"${expected}" in ${selector}`) {
  return app.wait(async () => (await text(selector)) === expected, { what });
}

/** The window on the search view with the keyboard in the search field, which is emptied. */
async function showSearch() {
  if (!(await app.isWindowVisible())) {
    await app.trayMenu('打开 / 搜索');
    await app.waitWindowVisible();
  }
  page = await app.page();
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  await click('#search-input');
  await app.waitFrame((s) => s.focused === 'search-input', 'the search field focused');
  await desktop.display.key('ctrl+a', 'BackSpace');
}

test('paused from the tray nothing is recorded; after resuming, only new copies are', async () => {
  await app.trayMenu('暂停记录剪贴板', '直到恢复');
  await waitPaused(true);

  const during = `e2e copied while paused ${Date.now()}`;
  await desktop.copy(during);
  await delay(SEVERAL_POLLS_MS);
  assert.deepEqual(await stored(during), [], 'nothing is recorded while paused');

  await app.trayMenu('恢复记录');
  await waitPaused(false);
  // The text copied during the pause is still on the clipboard: it stays unrecorded.
  await delay(SEVERAL_POLLS_MS);
  assert.deepEqual(await stored(during), [], 'the text current at resume is not taken');

  const afterwards = `e2e copied after resuming ${Date.now()}`;
  await desktop.copy(afterwards);
  const entry = await waitStored(afterwards);
  assert.equal(entry.source, 'clipboard');
});

test('a copied token is kept out, and the text copied right after it is stored', async () => {
  await desktop.copy(TOKEN);
  const next = `e2e copied after a token ${Date.now()}`;
  await delay(SEVERAL_POLLS_MS);
  await desktop.copy(next);
  await waitStored(next);
  assert.deepEqual(await stored(TOKEN), [], 'the token is not in the journal');
  const log = app.log();
  assert.match(log, /剪贴板内容疑似密钥（token），未记录/, 'the log names the detector');
  assert.ok(!log.includes(TOKEN), 'the log never holds the token');
});

test('an entry deleted from the detail pane is gone from the journal and the results', async () => {
  const { id } = await desktop.cli('add_entry', { content: DOOMED });
  await showSearch();
  await page.keyboard.sendCharacter('deleted from the detail');
  const item = `.result-item[data-doc="entry:${id}"]`;
  await click(item);
  await click('[data-action="delete"]');
  await app.wait(async () => (await text('.dialog-question'))?.startsWith('删除这条记录？'), {
    what: 'the confirmation',
  });
  await click('.dialog-card [data-answer="yes"]');
  await app.wait(async () => (await page.$(item)) === null, { what: 'the deleted entry gone from the results' });
  await assert.rejects(desktop.cli('get_entry', { id }), /条目不存在/, 'get_entry on the deleted id');
  assert.deepEqual(await stored(DOOMED), []);
});

test('after an AI answer the AI record view lists what was sent, and where', async () => {
  await showSearch();
  await page.keyboard.sendCharacter(AI_QUERY);
  await waitText('.ai-answer', ANSWER, 'the AI answer under the search field');

  const { rows } = await desktop.cli('list_ai_requests');
  const host = new URL(ai.baseUrl).host;
  const purposes = rows.filter((row) => row.host === host).map((row) => row.purpose);
  assert.ok(purposes.includes('search-terms') && purposes.includes('answer'), `purposes recorded: ${purposes}`);
  for (const row of rows) assert.ok(!JSON.stringify(row).includes(API_KEY), 'the key is never in the record');

  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  page = await app.page();
  await page.evaluate(() => document.querySelector('.field.secrets')?.scrollIntoView({ block: 'start' }));
  await app.wait(async () => (await text('.secret-count'))?.startsWith('本次启动已跳过'), {
    what: 'the skip counts in the settings view',
  });
  const counts = await page.evaluate(() => [...document.querySelectorAll('.secret-count')].map((el) => el.textContent));
  assert.ok(counts.includes('本次启动已跳过 1 条'), `the token counted once: ${counts}`);
  await app.screenshot('settings-privacy.png');
  await click('[data-action="ai-log"]');
  await app.wait(
    async () => {
      const shown = await page.evaluate(() =>
        [...document.querySelectorAll('.ai-log-row .row-purpose')].map((el) => el.textContent),
      );
      return shown.includes('AI 搜索词') && shown.includes('AI 回答');
    },
    { what: 'the search-terms and answer requests in the AI record view' },
  );
  const endpoint = await text('.ai-log-row .row-endpoint');
  assert.ok(endpoint.startsWith(host), `the endpoint host is shown: ${endpoint}`);
  await app.screenshot('ai-log.png');
});

test('"忘记最近…" from the tray asks with the count in the window, then forgets', async () => {
  await app.trayMenu('暂停记录剪贴板', '直到恢复'); // nothing new lands while the dialog is open
  await waitPaused(true);
  const { count } = await desktop.cli('forget_recent', { minutes: 15, preview: true });
  assert.ok(count > 0, 'the scenario recorded entries in the last 15 minutes');
  const forgotten = (await desktop.entries()).map((entry) => entry.rawContent);

  await app.trayMenu('忘记最近…', '15 分钟');
  await app.waitWindowVisible();
  page = await app.page();
  const question = `将删除最近 15 分钟内的 ${count} 条记录。已生成的日报、周报中的文字不会改变。`;
  await waitText('.dialog-question', question, 'the confirmation with the count');
  await click('.dialog-card [data-answer="yes"]');
  await app.wait(async () => (await desktop.cli('forget_recent', { minutes: 15, preview: true })).count === 0, {
    what: 'the last 15 minutes forgotten',
  });
  assert.deepEqual(await desktop.entries(), [], 'every entry of this scenario was recent');
  // Nor on disk: the app's purge takes the texts out of the journal file and its log.
  await app.wait(async () => (await journalFilesHolding([...forgotten, DOOMED])).length === 0, {
    timeout: LONG,
    what: 'no forgotten text left in shiye.db or shiye.db-wal',
  });
  await app.trayMenu('恢复记录');
  await waitPaused(false);
});

// The AI's answer as it streams, against a chat-completions service of our own on 127.0.0.1
// that sends its reply as server-sent events at a pace the test sets: the answer grows on the
// search view piece by piece (a screenshot held mid-stream, one at the end), "停止" closes the
// service's connection and leaves the text that came, marked as stopped; the settings list the
// service's models and "测试连接" names the model that answered, or why it failed; a report too
// long for one request says which part is being made; and how long a piece takes from the
// service to the page, measured and printed (never asserted).

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, delay, freePort } from '../lib/harness.js';
import { piecesOf, startFakeAi } from '../lib/fake_ai.js';

const API_KEY = 'sk-e2e-stream-4711';
const WORD = 'quokkastream';
const ANSWER = [
  '根据你的记录，有三件事值得注意：',
  '',
  '1. 周三的评审会把接口文档定稿，记得提前读一遍；',
  '2. 袋鼠表亲（quokka）的照片已经整理进相册；',
  '3. 周末前把流式回答的截图补进说明文档。',
  '',
  '以上都来自你最近复制的内容。',
].join('\n');
const PIECES = piecesOf(ANSWER, 3);
// Where the first screenshot holds the stream: about half of it on screen.
const HALF = Math.floor(PIECES.length / 2);
const STOP_AFTER = 5;

let desktop;
let app;
let page;
let ai;

before(async () => {
  desktop = await Desktop.create('ai-stream');
  ai = await startFakeAi({ answer: ANSWER });
  ai.streaming = { pieces: PIECES, gapMs: 40, holdAfter: HALF };
  const settings = await desktop.cli('get_settings');
  const next = { ...settings, theme: 'light', apiKey: API_KEY, baseUrl: ai.baseUrl, idleThresholdMin: 60 };
  assert.equal(await desktop.cli('save_settings', { settings: next }), null);
  for (const content of [
    `${WORD} 周三评审会：接口文档定稿，会前通读`,
    `${WORD} 袋鼠表亲的照片整理进相册`,
    `${WORD} 周末前补流式回答截图`,
  ]) {
    await desktop.cli('add_entry', { content });
  }
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
  await ai?.close();
});

const text = (selector) => app.text(selector);

/** The search view on screen with the results of WORD. */
async function searchWord() {
  if (!(await app.isWindowVisible())) {
    await app.trayClick();
    await app.waitWindowVisible();
  }
  page = await app.page();
  if ((await app.frameState()).view !== 'search') await app.click('.header-button[data-action="compact"]');
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  if ((await page.evaluate(() => document.querySelector('#search-input')?.value)) !== WORD) {
    await app.click('#search-input');
    await page.keyboard.sendCharacter(WORD);
  }
  await app.pageWait(() => document.querySelectorAll('.result-item').length === 3, undefined, 'the three results');
}

/** The answer as the page shows it. */
function shown() {
  return page.evaluate(() => ({
    answer: document.querySelector('.ai-answer')?.textContent ?? null,
    note: document.querySelector('.answer-note')?.textContent ?? null,
    stop: document.querySelector('[data-action="stop-answer"]')?.textContent ?? null,
    waiting: document.querySelector('.answer-waiting-text')?.textContent ?? null,
    toast: document.querySelector('.toast')?.textContent ?? null,
  }));
}

async function waitShown(check, what) {
  let last;
  try {
    return await app.wait(async () => check((last = await shown())) && last, { what });
  } catch (error) {
    error.message += `\nlast on screen: ${JSON.stringify(last)}`;
    throw error;
  }
}

/** A screenshot without the pointer over the window. */
async function shoot(name) {
  await desktop.display.x('xdotool', ['mousemove', '1279', '799']);
  await app.screenshot(name);
}

test('the answer grows on screen as the service streams it, and ends as the whole answer', async () => {
  await searchWord();
  const streamsBefore = ai.streams.length;
  await app.click('.ask-button');

  const half = PIECES.slice(0, HALF).join('');
  await app.wait(() => ai.streams.length > streamsBefore && ai.streams.at(-1).pieces.length === HALF, {
    what: `the service to have sent ${HALF} pieces and to hold`,
  });
  const mid = await waitShown((s) => s.answer === half, 'the first half of the answer on screen');
  assert.equal(mid.stop, '停止', 'a "停止" beside the growing answer');
  assert.match(mid.note, /^正在回答…/, 'the answer says it is still coming');
  const asked = ai.of('answer').at(-1);
  assert.equal(asked.stream, true, 'the answer was asked for as a stream');
  assert.equal(asked.authorization, `Bearer ${API_KEY}`);
  await shoot('ai-answer-streaming.png');

  ai.goOn();
  const done = await waitShown((s) => s.answer === ANSWER && s.stop === null, 'the whole answer, no "停止" any more');
  assert.equal(ai.streams.at(-1).ended, true, 'the service sent its stream to the end');
  assert.equal(done.waiting, null);
  assert.equal(done.toast, null, 'no failure toast');
  // The core says how many of the hits fitted: all three here.
  assert.equal(done.note, '参考了全部 3 条结果');
  await shoot('ai-answer-done.png');
});

test('"停止" closes the service\'s connection; the text that came stays, marked as stopped', async () => {
  await searchWord();
  ai.streaming = { pieces: PIECES, gapMs: 40, holdAfter: STOP_AFTER };
  const streamsBefore = ai.streams.length;
  await app.click('.ask-button');
  await app.wait(() => ai.streams.length > streamsBefore && ai.streams.at(-1).pieces.length === STOP_AFTER, {
    what: `the service to have sent ${STOP_AFTER} pieces`,
  });
  const partial = PIECES.slice(0, STOP_AFTER).join('');
  await waitShown((s) => s.answer === partial && s.stop === '停止', 'the partial answer with "停止"');

  await app.click('[data-action="stop-answer"]');
  const stream = ai.streams.at(-1);
  await app.wait(() => stream.closedEarly, { what: 'the service to see its connection closed' });
  const stopped = await waitShown((s) => s.stop === null && s.note?.startsWith('回答已停止'), 'the answer marked stopped');
  assert.equal(stopped.answer, partial, 'the text that came stays');
  assert.equal(stopped.toast, null, 'a stop is no failure');

  // Let go, the service has nobody to write to: nothing more reaches the page.
  ai.goOn();
  await delay(500);
  assert.equal(stream.pieces.length, STOP_AFTER, 'no piece was written after the stop');
  assert.equal((await shown()).answer, partial);
  assert.equal(await page.evaluate(() => document.querySelector('.ask-button')?.disabled), false, 'a new question can be asked');
});

test('the settings list the service\'s models and "测试连接" names the model that answered, or why not', async () => {
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  page = await app.page();
  let options;
  await app.wait(
    async () =>
      (options = await page.evaluate(() =>
        [...document.querySelectorAll('#settings-model-list option')].map((o) => `${o.value}:${o.textContent}`),
      )).length === 3,
    { what: 'the models of the service in the list', context: () => JSON.stringify(options) },
  );
  assert.deepEqual(options, [':从服务提供的 2 个模型中选择…', 'e2e-model:e2e-model（上下文 32768 tokens）', 'e2e-model-2:e2e-model-2']);
  assert.ok(ai.requests.some((r) => r.method === 'GET' && r.url === '/v1/models' && r.authorization === `Bearer ${API_KEY}`), 'asked with the saved key');

  await page.select('#settings-model-list', 'e2e-model-2');
  assert.equal(await page.evaluate(() => document.querySelector('#settings-model').value), 'e2e-model-2');
  await app.click('.test-connection');
  await app.pageWait(() => document.querySelector('.test-result')?.textContent.startsWith('连接成功：'), undefined, 'the test passed');
  assert.match(await text('.test-result'), /^连接成功：e2e-model-2 已应答，往返 \d+ 毫秒$/);
  const ping = ai.requests.at(-1);
  assert.equal(ping.model, 'e2e-model-2', 'the model chosen, before any save');
  assert.equal(ping.maxTokens, 1, 'a one-token request');

  // An address where nothing listens: the reason, in words.
  const closed = `http://127.0.0.1:${await freePort()}/v1`;
  await page.evaluate((url) => {
    const field = document.querySelector('#settings-base-url');
    field.value = url;
    field.dispatchEvent(new Event('input'));
  }, closed);
  await app.click('.test-connection');
  await app.pageWait(() => document.querySelector('.test-result')?.textContent.startsWith('连接失败：'), undefined, 'the test failed');
  const reason = await text('.test-result');
  assert.ok(reason.length > '连接失败：'.length, `a reason is given: ${reason}`);
  await desktop.display.x('xdotool', ['mousemove', '1279', '799']);
  await desktop.display.screenshot(await app.windowId(), path.join(desktop.root, 'settings-ai.png'));
  console.log(`[shot] ${path.join(desktop.root, 'settings-ai.png')}: ${reason}`);
  // Nothing was saved: the search below still uses the saved service; the field is put back.
  await page.evaluate((url) => {
    const field = document.querySelector('#settings-base-url');
    field.value = url;
    field.dispatchEvent(new Event('input'));
  }, ai.baseUrl);
  await app.click('.settings-back');
  await app.click('.header-button[data-action="compact"]');
});

test('a report too long for one request names the part being made above the list of its period', async () => {
  // A small context makes today's entries too long for one request.
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  page = await app.page();
  await page.evaluate(() => {
    const field = document.querySelector('#settings-context-tokens');
    field.value = '1024';
    field.dispatchEvent(new Event('input'));
  });
  await app.click('.settings-save');
  await app.pageWait(() => document.querySelector('.toast')?.textContent === '设置已保存', undefined, 'the settings saved');
  assert.equal((await desktop.cli('get_settings')).contextTokens, 1024, 'the context length saved by the core');
  for (let i = 1; i <= 30; i++) {
    await desktop.cli('add_entry', { content: `第 ${i} 条长记录：${'今天整理的会议纪要与待办事项，'.repeat(12)}` });
  }

  // The second part's request waits until the page has been looked at.
  ai.holds = (request) => request.kind === 'part' && ai.of('part').length === 2;
  await app.click('.settings-back');
  await app.waitFrame((s) => s.view === 'browse', 'the browse view');
  await app.click('[data-node="sumdaily"]');
  await app.click('[data-action="rerun-today"]');
  let line;
  await app.wait(
    async () => /^每日汇总 \d{4}-\d\d-\d\d：正在生成第 2 \/ \d+ 部分…$/.test((line = await text('.report-list .report-progress')) ?? ''),
    { what: 'the second part named above the daily list', context: () => JSON.stringify(line) },
  );
  const parts = Number(/\/ (\d+) 部分/.exec(line)[1]);
  assert.ok(parts >= 2, `${parts} parts`);

  ai.holds = () => false;
  ai.goOn();
  await app.pageWait(
    () => document.querySelector('.report-list .report-progress') === null && document.querySelector('.toast')?.textContent.startsWith('已重新生成每日汇总'),
    undefined,
    'the report made, the progress gone',
    60_000,
  );
  assert.ok(ai.of('part').length >= 2, 'the entries went in parts');
  // The report announces itself; the alert is put away as a person would.
  const alert = await app.waitFrame((s) => s.alert !== null, 'the report\'s alert');
  assert.equal(alert.alert.heading, '🔔 每日汇总完成');
  await app.click('.alert-card button.primary');
  await app.waitFrame((s) => s.alert === null, 'the alert put away');
});

test('benchmark: a piece written by the service → the text on the page (printed, not asserted)', async (t) => {
  await searchWord();
  const count = Number(process.env.E2E_STREAM_PIECES ?? 40);
  const pieces = Array.from({ length: count }, (_, i) => `第${i + 1}段。`);
  ai.streaming = { pieces, gapMs: 80, holdAfter: null };
  ai.replies.answer = pieces.join('');
  // Every change of the answer's text, with the page's wall clock, as the observer sees it
  // (before the paint) and at the next frame (the paint that shows it).
  await page.evaluate(() => {
    const seen = [];
    window.__answerSeen = seen;
    const view = document.querySelector('.view-search');
    new MutationObserver(() => {
      const length = document.querySelector('.ai-answer')?.textContent.length ?? 0;
      const at = performance.timeOrigin + performance.now();
      const entry = { length, at, painted: null };
      seen.push(entry);
      requestAnimationFrame(() => {
        entry.painted = performance.timeOrigin + performance.now();
      });
    }).observe(view, { subtree: true, childList: true, characterData: true });
  });
  const streamsBefore = ai.streams.length;
  await app.click('.ask-button');
  await app.wait(() => ai.streams.length > streamsBefore && ai.streams.at(-1).ended, { what: 'the stream to end', timeout: 60_000 });
  await waitShown((s) => s.answer === ai.replies.answer && s.stop === null, 'the whole answer');
  const seen = await page.evaluate(() => window.__answerSeen);
  const sent = ai.streams.at(-1).pieces;

  let length = 0;
  const dom = [];
  const paint = [];
  for (const piece of sent) {
    length += piece.text.length;
    const first = seen.find((s) => s.length >= length);
    if (!first) continue;
    dom.push(first.at - piece.at);
    if (first.painted !== null) paint.push(first.painted - piece.at);
  }
  const stats = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (n=${sorted.length})`;
  };
  const report = [
    `piece written → text in the page's DOM: ${stats(dom)}`,
    `piece written → next frame after it: ${stats(paint)}`,
    `(${sent.length} pieces, ${ai.streaming.gapMs} ms apart; both sides read performance.timeOrigin + performance.now())`,
  ];
  for (const line of report) {
    t.diagnostic(line);
    console.log(`[bench] ${line}`);
  }
  assert.equal(dom.length, sent.length, 'every piece was seen on the page');
});

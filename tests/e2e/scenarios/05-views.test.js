// The page's views as a person goes through them, against a chat-completions service of our own
// on 127.0.0.1: the search (typed words highlighted, the AI's search terms and answer when
// nothing matches, correcting a result, a quick note), the browse tree and its counts, today's
// report made again and rendered, a reminder created, paused and deleted through the page's
// dialog, the settings (a saved change, a refused empty number), the about view, and markup in
// entries and reports staying text everywhere. Screenshots of the views go to docs/images/, in
// the dark theme first and, after the theme is switched in the settings, in the light one.
//
// One desktop, one home folder and one start of the app for the whole file; each test goes to
// the view it needs from wherever the one before left the window.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { Desktop } from '../lib/harness.js';
import { startFakeAi } from '../lib/fake_ai.js';

const API_KEY = 'sk-e2e-views-0815';
const IDLE_MIN = 60; // the idle loop stays out of the way of the counts
const NEW_MODEL = 'e2e-model-2';

// Markup that would run, or show up as elements, if the page put journal text in as HTML.
const IMG_PAYLOAD = '<img src=x onerror="window.__pwned=1">';
const SCRIPT_PAYLOAD = '<script>window.__pwned=2</script>';

// The journal before the app starts: [key, content, category, tags].
const SEEDS = [
  ['rust', 'Rust 所有权与借用笔记：borrow checker 在编译期检查引用的生命周期', '其他', ''],
  ['book', '周末读完《深度工作》，记下三条要点：专注时段、减少切换、定期复盘', '文章', '读书'],
  ['link', 'https://example.com/kafka-vs-rabbitmq 消息队列对比', '链接', '后端, 消息队列'],
  ['todo', '买牛奶和咖啡豆', '待办', '生活'],
  ['probe', `e2eprobe ${IMG_PAYLOAD} ${SCRIPT_PAYLOAD} 结束`, '其他', ''],
];

// Found by nothing in the journal as typed; the service's terms find the Rust and the book entry.
const AI_QUERY = '内存安全语言';
const AI_TERMS = ['borrow checker', '深度工作'];
const ANSWER = [
  '根据你的笔记：Rust 用 borrow checker 在编译期保证内存安全；另见《深度工作》的读书要点。',
  '',
  '- Rust 所有权与借用笔记',
  '- 周末读完《深度工作》',
].join('\n');

// Added while the app runs, as are a quick note and a copied text.
const MORE_TODO = '周五前交周报';

const LINK = 'http://127.0.0.1:9/e2e-rust-book';
const CODE_LINE = "fn longest<'a>(x: &'a str, y: &'a str) -> &'a str { if x.len() > y.len() { x } else { y } }";
const DAILY_REPORT = [
  '# 今日汇总',
  '',
  '今天主要在整理 **Rust** 的借用规则，也读完了一本书。',
  '',
  '## 代码',
  '- **Rust borrow notes**（标签：`#rust`）——借用规则与生命周期',
  `- 参考：[Rust 程序设计语言](${LINK})`,
  '',
  '## 待办',
  '1. 买牛奶和咖啡豆',
  '2. 交周报',
  '',
  '```rust',
  CODE_LINE,
  '```',
  '',
  '---',
  '值得回看：**Rust borrow notes**',
  '',
].join('\n');
const WEEKLY_REPORT = [
  '# 本周汇总',
  '',
  `原文：${IMG_PAYLOAD}`,
  `- 片段：${SCRIPT_PAYLOAD}`,
  `- **${IMG_PAYLOAD}**`,
  '- [点我](javascript:window.__pwned=3)',
  '```',
  `${SCRIPT_PAYLOAD}${IMG_PAYLOAD}`,
  '```',
  '',
].join('\n');

const ids = {};
let desktop;
let app;
let page;
let ai;
let today;
let week;

const two = (n) => String(n).padStart(2, '0');
const dateText = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

/** The ISO week key ("2026-W07") of a local date. */
function weekKey(d) {
  const t = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  t.setUTCDate(t.getUTCDate() + 4 - (t.getUTCDay() || 7)); // the Thursday of its week
  const first = Date.UTC(t.getUTCFullYear(), 0, 1);
  return `${t.getUTCFullYear()}-W${two(Math.ceil(((t - first) / 86_400_000 + 1) / 7))}`;
}

before(async () => {
  desktop = await Desktop.create('views');
  ai = await startFakeAi({
    terms: JSON.stringify({ terms: AI_TERMS }),
    answer: ANSWER,
    daily: DAILY_REPORT,
    weekly: WEEKLY_REPORT,
  });
  // Not a first run: the app starts in the tray, in the dark theme, with the service set up.
  const settings = await desktop.cli('get_settings');
  const next = { ...settings, theme: 'dark', apiKey: API_KEY, baseUrl: ai.baseUrl, idleThresholdMin: IDLE_MIN };
  assert.equal(await desktop.cli('save_settings', { settings: next }), null);
  for (const [key, content, category, tags] of SEEDS) {
    const row = await desktop.cli('add_entry', { content });
    await desktop.cli('update_entry', { id: row.id, title: '', category, tags });
    ids[key] = row.id;
  }
  const now = new Date();
  today = dateText(now);
  week = weekKey(now);
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
  await ai?.close();
});

// ---- what a person sees and does -------------------------------------------------------

const click = (selector) => app.click(selector);
const text = (selector) => app.text(selector);

async function waitText(selector, expected, what = `"${expected}" in ${selector}`) {
  return app.wait(async () => (await text(selector)) === expected, { what });
}

async function waitToast(expected) {
  let last;
  try {
    return await app.wait(
      async () => {
        last = await text('.toast');
        return typeof expected === 'function' ? expected(last) && last : last === expected;
      },
      { what: `the toast ${typeof expected === 'function' ? 'asked for' : `"${expected}"`}` },
    );
  } catch (error) {
    error.message += `\nlast toast: ${JSON.stringify(last)}`;
    throw error;
  }
}

/** Types into the focused field as a Chinese input method does: the phrase arrives at once. */
async function commit(phrase) {
  await page.keyboard.sendCharacter(phrase);
}

async function fieldValue(selector) {
  return page.evaluate((sel) => document.querySelector(sel)?.value ?? null, selector);
}

async function waitValue(selector, expected) {
  await app.wait(async () => (await fieldValue(selector)) === expected, {
    what: `${selector} to hold ${JSON.stringify(expected)}`,
  });
}

/** The window is shown on the compact search, with the keyboard. */
async function showSearch() {
  if (!(await app.isWindowVisible())) {
    await app.trayClick();
    await app.waitWindowVisible();
  }
  page = await app.page();
  if ((await app.frameState()).view !== 'search') await click('.header-button[data-action="compact"]');
  await app.waitWindowActive();
  const state = await app.waitFrame((s) => s.view === 'search', 'the search view');
  // Where the keyboard was left (the note box, say), a person clicks into the search field.
  if (state.focused !== 'search-input') await click('#search-input');
  return app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');
}

/** The browse view, freshly shown (its counts and lists loaded anew). */
async function showBrowse() {
  if ((await app.frameState()).view === 'browse') await click('.header-button[data-action="compact"]');
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  await click('.header-button[data-action="full"]');
  await app.waitFrame((s) => s.view === 'browse' && s.mode === 'full', 'the browse view');
  await app.pageWait(
    () => document.querySelector('.tree-row[data-node="all"] .count')?.textContent !== '0',
    undefined,
    'the tree counts',
  );
}

async function searchResults() {
  return page.evaluate(() =>
    [...document.querySelectorAll('.result-item')].map((item) => ({
      doc: item.dataset.doc,
      title: item.querySelector('.item-title')?.textContent ?? null,
      badges: [...item.querySelectorAll('.item-head .badge')].map((b) => b.textContent),
      preview: item.querySelector('.item-preview')?.textContent ?? null,
      marks: [...item.querySelectorAll('mark')].map((m) => m.textContent),
    })),
  );
}

/** Waits until the result list holds exactly these documents, in any order; returns its rows. */
async function waitResults(docs, what) {
  const wanted = [...docs].sort().join();
  let last;
  try {
    return await app.wait(
      async () => {
        last = await searchResults();
        return last.map((r) => r.doc).sort().join() === wanted && last;
      },
      { what },
    );
  } catch (error) {
    error.message += `\nlast results: ${JSON.stringify(last?.map((r) => r.doc))}`;
    throw error;
  }
}

/** The tree's counts by node, as shown. */
function treeCounts() {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.tree-row[data-node]')]
        .filter((row) => row.querySelector('.count'))
        .map((row) => [row.dataset.node, Number(row.querySelector('.count').textContent)]),
    ),
  );
}

function listedEntries() {
  return page.evaluate(() => [...document.querySelectorAll('.entry-item')].map((item) => Number(item.dataset.entry)));
}

/** Nothing from the journal ran or became an element of the page. */
async function assertInert(where) {
  const found = await page.evaluate(() => {
    const injected = '.content img, .content script, .content iframe, [onerror], [onload]';
    const hrefs = [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
    return {
      pwned: window.__pwned ?? null,
      elements: [...document.querySelectorAll(injected)].map((el) => el.outerHTML),
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      scriptLinks: hrefs.filter((href) => !/^https?:/i.test(href)).length,
    };
  });
  assert.equal(found.pwned, null, `${where}: no injected script ran`);
  assert.deepEqual(found.elements, [], `${where}: no injected element`);
  assert.deepEqual(found.scripts, ['/qwebchannel.js', '/assets/index.js'], `${where}: only the page's own scripts`);
  assert.equal(found.scriptLinks, 0, `${where}: no link other than http(s)`);
}

/** A screenshot of the window as it stands, without a toast and with the pointer off it. */
async function shoot(name) {
  await desktop.display.x('xdotool', ['mousemove', '1279', '799']);
  await app.wait(async () => (await text('.toast')) === null, { what: 'the toast to go before the screenshot' });
  await app.screenshot(name);
}

// ---- the scenarios ------------------------------------------------------------------------

test('a typed query lists the matching entries with the query highlighted', async () => {
  const state = await showSearch();
  assert.equal(state.theme, 'dark', 'the saved theme is used');
  await desktop.display.type('Borrow');
  await waitValue('#search-input', 'Borrow');
  const results = await waitResults([`entry:${ids.rust}`], 'the one entry with "borrow" in it as the result');
  assert.equal(results[0].preview, SEEDS[0][1], 'the preview is the entry text');
  assert.deepEqual(results[0].marks, ['borrow'], 'the query is marked where it occurs, whatever its case');
  assert.equal(await text('.ai-answer'), null, 'no answer without asking');
  assert.ok(!ai.of('terms').some((r) => r.user === 'Borrow'), 'a direct hit needs no AI search terms');
});

test("a query without a direct hit is searched with the AI service's terms and answered", async () => {
  await showSearch();
  await desktop.display.key('ctrl+a', 'BackSpace');
  await waitValue('#search-input', '');
  await commit(AI_QUERY);
  await waitValue('#search-input', AI_QUERY);
  await waitText('.ai-answer', ANSWER, 'the AI answer under the search field');
  const results = await waitResults(
    [`entry:${ids.rust}`, `entry:${ids.book}`],
    'the entries found by the suggested terms',
  );
  for (const r of results) assert.deepEqual(r.marks, [], 'the query itself occurs nowhere, so nothing is marked');

  const asked = ai.of('terms').find((r) => r.user === AI_QUERY);
  assert.ok(asked, `the service was asked for search terms for "${AI_QUERY}"`);
  assert.equal(asked.url, '/v1/chat/completions');
  assert.equal(asked.authorization, `Bearer ${API_KEY}`);
  const answered = ai.of('answer').find((r) => r.user.startsWith(`问题：${AI_QUERY}\n`));
  assert.ok(answered, 'the service was asked to answer the query');
  assert.ok(answered.user.includes(SEEDS[0][1]) && answered.user.includes(SEEDS[1][1]), 'from the entries found');

  await shoot('search-dark.png');
});

test('an opened result is corrected and saved; the list shows the new title', async () => {
  await click(`.result-item[data-doc="entry:${ids.rust}"]`);
  const title = `#entry-${ids.rust}-title`;
  await app.pageWait((sel) => document.activeElement?.matches(sel), title, 'the title field of the editor focused');
  assert.equal(await fieldValue(`#entry-${ids.rust}-raw`), SEEDS[0][1], 'the raw text in the editor');
  assert.equal(await fieldValue(`#entry-${ids.rust}-category`), '其他');

  await app.waitWindowActive();
  await desktop.display.type('Rust borrow notes');
  await waitValue(title, 'Rust borrow notes');
  await waitText('.entry-editor .pane-title', 'Rust borrow notes', 'the typed title in the pane heading');
  await page.select(`#entry-${ids.rust}-category`, '代码');
  await click(`#entry-${ids.rust}-tags`);
  await commit('rust, 所有权');
  await waitValue(`#entry-${ids.rust}-tags`, 'rust, 所有权');
  await click('.entry-editor [data-action="save"]');
  await waitToast('已保存');

  // The editor closes and the search runs again, showing the entry with its new title.
  const row = await app.wait(
    async () => (await searchResults()).find((r) => r.doc === `entry:${ids.rust}` && r.title === 'Rust borrow notes'),
    { what: 'the corrected entry in the results' },
  );
  assert.ok(row.badges.includes('代码'), `the new category badge: ${row.badges}`);
  const saved = await desktop.cli('get_entry', { id: ids.rust });
  assert.equal(saved.title, 'Rust borrow notes');
  assert.equal(saved.category, '代码');
  assert.deepEqual(JSON.parse(saved.tags), ['rust', '所有权']);
  assert.equal(saved.rawContent, SEEDS[0][1], 'the text itself is unchanged');
});

test('a quick note typed under the search is saved with Ctrl+Enter', async () => {
  await showSearch();
  await click('.note-input');
  await app.pageWait(() => document.activeElement?.classList.contains('note-input'), undefined, 'the note box focused');
  const note = 'e2e note: clear the build cache before the release';
  await desktop.display.type(note);
  await waitValue('.note-input', note);
  await desktop.display.key('ctrl+Return');
  await waitToast('已记入灵感');
  assert.equal(await fieldValue('.note-input'), '', 'the note box is emptied');
  const entry = (await desktop.entries()).find((e) => e.rawContent === note);
  assert.ok(entry, 'the note is in the journal');
  assert.equal(entry.source, 'manual');
  ids.note = entry.id;
});

test('the browse tree counts entries per category and per source, also after new ones', async () => {
  await showSearch();
  await showBrowse();
  const expected = {
    all: 6,
    'category:灵感': 0,
    'category:代码': 1,
    'category:文章': 1,
    'category:链接': 1,
    'category:待办': 1,
    'category:其他': 1,
    'source:clipboard': 0,
    'source:image': 0,
    'source:manual': 6,
    sumdaily: 0,
    sumweekly: 0,
    'rem:recurring': 0,
    'rem:once': 0,
  };
  assert.deepEqual(await treeCounts(), expected);
  await app.wait(async () => (await listedEntries()).length === 6, { what: 'six entries in the list' });
  assert.deepEqual((await listedEntries()).sort(), Object.values(ids).sort(), 'every entry of the journal is listed');

  // One more to do from the command line, and a copied text from another application.
  const more = await desktop.cli('add_entry', { content: MORE_TODO });
  await desktop.cli('update_entry', { id: more.id, title: '', category: '待办', tags: '' });
  ids.more = more.id;
  const copied = 'e2e copied: docker system prune --volumes';
  await desktop.copy(copied);
  const clip = await app.wait(async () => (await desktop.entries()).find((e) => e.rawContent === copied), {
    what: 'the copied text in the journal',
  });
  assert.equal(clip.source, 'clipboard');
  ids.clip = clip.id;

  await showBrowse();
  await app.wait(async () => (await treeCounts()).all === 8, { what: 'the count of all entries to reach 8' });
  assert.deepEqual(await treeCounts(), {
    ...expected,
    all: 8,
    'category:待办': 2,
    'source:clipboard': 1,
    'source:manual': 7,
  });
  await waitText('.today-count', '今日收集 8 条');

  await click('.tree-row[data-node="category:待办"]');
  await app.wait(async () => (await listedEntries()).sort().join() === [ids.todo, ids.more].sort().join(), {
    what: 'the two to-do entries under 待办',
  });
  await click('.tree-row[data-node="source:clipboard"]');
  await app.wait(async () => (await listedEntries()).join() === String(ids.clip), {
    what: 'the copied entry under 剪贴板',
  });
  await click('.tree-row[data-node="all"]');
  await app.wait(async () => (await listedEntries()).length === 8, { what: 'all eight entries listed again' });
  await shoot('browse-dark.png');
});

test("today's report is made again from the tree's ↻ and rendered from its Markdown", async () => {
  assert.equal((await app.frameState()).view, 'browse');
  await click('.tree-action[data-action="rerun-today"]');
  await waitToast(`已重新生成每日汇总 ${today}`);
  // The finished report is also announced by an alert card, which Escape takes away.
  const alerted = await app.waitFrame((s) => s.alert !== null, 'the alert of the finished report');
  assert.equal(alerted.alert.heading, '🔔 每日汇总完成');
  assert.equal(alerted.alert.title, `${today} 的汇总已生成`);
  await app.waitWindowActive();
  await desktop.display.key('Escape');
  await app.waitFrame((s) => s.alert === null && s.view === 'browse', 'the alert dismissed');
  assert.ok(await app.isWindowVisible());

  const prompt = ai.of('daily').at(-1);
  assert.ok(prompt, 'the service was asked for the daily report');
  for (const entry of [SEEDS[1][1], SEEDS[3][1], MORE_TODO]) {
    assert.ok(prompt.user.includes(entry), `today's entry "${entry}" is in the prompt`);
  }

  await app.wait(async () => (await treeCounts()).sumdaily === 1, { what: 'one daily report in the tree' });
  await click('.tree-row[data-node="sumdaily"]');
  await click(`.report-item[data-report="${today}"]`);
  await waitText('.report-pane .pane-title', `每日汇总 ${today}`);
  const body = await page.evaluate(() => {
    const b = document.querySelector('.report-body');
    const all = (sel) => [...b.querySelectorAll(sel)].map((el) => el.textContent);
    return {
      h1: all('h1'),
      h2: all('h2'),
      items: all('ul > li'),
      pre: all('pre').map((t) => t.trim()),
      strong: all('strong'),
      code: all('li code'),
      links: [...b.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
      rules: b.querySelectorAll('hr').length,
    };
  });
  assert.deepEqual(body.h1, ['今日汇总']);
  assert.deepEqual(body.h2, ['代码', '待办']);
  assert.deepEqual(body.items, [
    'Rust borrow notes（标签：#rust）——借用规则与生命周期',
    '参考：Rust 程序设计语言',
    '买牛奶和咖啡豆',
    '交周报',
  ]);
  assert.deepEqual(body.pre, [CODE_LINE], 'the code block, as written');
  assert.deepEqual(body.strong, ['Rust', 'Rust borrow notes', 'Rust borrow notes']);
  assert.deepEqual(body.code, ['#rust']);
  assert.deepEqual(body.links, [['Rust 程序设计语言', LINK]]);
  assert.equal(body.rules, 1);

  // The Markdown file of the report holds the same text.
  const file = await text('.report-pane .report-path');
  assert.ok(file.endsWith(`${today}.md`), `the report's file: ${file}`);
  assert.equal(fs.readFileSync(file, 'utf8'), DAILY_REPORT);

  // A link in a report goes to the system browser; the page stays.
  await click('.report-body a');
  await app.wait(() => desktop.browserLinks().includes(LINK), { what: 'the link at the system browser' });
  assert.equal((await app.frameState()).url, 'shiye://app/index.html');
  await shoot('report-dark.png');
});

test('a reminder is created, paused, and deleted through the dialog (Escape keeps it, Enter deletes)', async () => {
  const title = 'e2e 周会准备';
  await click('.tree-row[data-node="rem:new"]');
  await click('#reminder-new-title');
  await commit(title);
  await click('#reminder-new-note');
  await commit('带上本周进展');
  await page.select('#reminder-new-kind', 'weekly');
  // Three days ahead: far enough that it cannot fall due while the test runs.
  const weekday = (new Date().getDay() + 3) % 7;
  await app.pageWait(() => document.querySelector('select[aria-label="星期"]'), undefined, 'the weekday choice');
  await page.select('.reminder-form select[aria-label="星期"]', String(weekday));
  await click('.reminder-form button[type="submit"]');
  await waitToast('提醒已创建');
  await waitText('.reminder-detail .pane-head .badge', '待触发');
  const [created] = await desktop.cli('list_reminders');
  assert.deepEqual(
    [created.title, created.note, created.kind, created.weekday, created.timeOfDay, created.enabled],
    [title, '带上本周进展', 'weekly', weekday, '09:00', true],
  );

  await click('.reminder-detail [data-action="toggle"]');
  await waitToast('已停用');
  await waitText('.reminder-detail .pane-head .badge', '已停用');
  await waitText('.reminder-detail [data-action="toggle"]', '启用');
  assert.equal((await desktop.cli('list_reminders'))[0].enabled, false);

  const question = `确定删除提醒「${title}」？`;
  await click('.reminder-detail [data-action="delete"]');
  await waitText('.dialog-overlay .dialog-question', question);
  await app.pageWait(() => document.activeElement?.dataset.answer === 'yes', undefined, '"确定" to have the focus');
  await app.waitWindowActive();
  await desktop.display.key('Escape');
  await app.pageWait(() => !document.querySelector('.dialog-overlay'), undefined, 'Escape to close the dialog');
  assert.ok(await app.isWindowVisible(), 'Escape answered the dialog and left the window alone');
  assert.equal((await desktop.cli('list_reminders')).length, 1, 'the reminder is kept');

  // Asked again (a click only a shown window takes), Enter confirms.
  await click('.reminder-detail [data-action="delete"]');
  await waitText('.dialog-overlay .dialog-question', question);
  assert.ok(await app.isWindowVisible(), 'the window is still shown');
  await app.waitWindowActive();
  await desktop.display.key('Return');
  await waitToast('提醒已删除');
  await waitText('.reminder-list .status-line', '暂无循环任务，点左侧「新建任务」创建');
  assert.equal((await treeCounts())['rem:recurring'], 0);
  assert.deepEqual(await desktop.cli('list_reminders'), []);
});

test('settings: a saved change applies at once; an emptied number is refused', async () => {
  await click('.footer-buttons [data-action="settings"]');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  await waitValue('#settings-base-url', ai.baseUrl);
  assert.equal(await fieldValue('#settings-api-key'), API_KEY);
  assert.equal(await fieldValue('#settings-idle'), String(IDLE_MIN));
  assert.equal(await fieldValue('#settings-theme'), 'dark');
  await shoot('settings-dark.png');

  await click('#settings-model');
  await desktop.display.key('ctrl+a', 'BackSpace');
  await desktop.display.type(NEW_MODEL);
  await waitValue('#settings-model', NEW_MODEL);
  await page.select('#settings-theme', 'light');
  await click('.settings-save');
  await waitToast('设置已保存');
  await app.waitFrame((s) => s.theme === 'light', 'the light theme applied');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
  const saved = await desktop.cli('get_settings');
  assert.deepEqual(
    [saved.model, saved.theme, saved.apiKey, saved.baseUrl, saved.idleThresholdMin],
    [NEW_MODEL, 'light', API_KEY, ai.baseUrl, IDLE_MIN],
  );

  await click('#settings-idle');
  await desktop.display.key('ctrl+a', 'BackSpace');
  await waitValue('#settings-idle', '');
  await click('.settings-save');
  const refusal = await waitToast((t) => t?.startsWith('保存失败：'));
  assert.ok(refusal.length > '保存失败：'.length, `the reason is given: ${refusal}`);
  assert.equal(await fieldValue('#settings-idle'), '', 'the form keeps what was entered');
  assert.equal((await desktop.cli('get_settings')).idleThresholdMin, IDLE_MIN, 'nothing was saved');

  await click('#settings-idle');
  await desktop.display.type(String(IDLE_MIN));
  await waitValue('#settings-idle', String(IDLE_MIN));
  await click('.settings-save');
  await waitToast('设置已保存');
  await shoot('settings-light.png');
});

test('about shows the version of the app', async () => {
  await click('.settings-back');
  await app.waitFrame((s) => s.view === 'browse', 'back to the browse view');
  await click('.footer-buttons [data-action="about"]');
  await app.waitFrame((s) => s.view === 'about', 'the about view');
  await waitText('.about-version', 'v1.0.0');
  assert.equal(await text('.about-name'), '拾页.');
  await click('.about-back');
  await app.waitFrame((s) => s.view === 'browse', 'back to the browse view');
});

test('the views in the light theme; the AI is asked with the newly saved model', async () => {
  await showBrowse();
  assert.equal((await app.frameState()).theme, 'light');
  await app.wait(async () => (await listedEntries()).length === 8, { what: 'all eight entries listed' });
  await shoot('browse-light.png');

  await click('.tree-row[data-node="sumdaily"]');
  await click(`.report-item[data-report="${today}"]`);
  await app.pageWait(() => document.querySelector('.report-body h1'), undefined, 'the rendered report');
  await shoot('report-light.png');

  await showSearch();
  await commit(AI_QUERY);
  await waitText('.ai-answer', ANSWER, 'the AI answer in the light theme');
  const asked = ai.of('answer').at(-1);
  assert.equal(asked.model, NEW_MODEL, 'the answer was asked of the model saved in the settings');
  await shoot('search-light.png');
});

test('markup in entries and reports stays text in the results, the list, the editor and the report', async () => {
  const probe = SEEDS[4][1];

  // Search results.
  await showSearch();
  await desktop.display.key('ctrl+a', 'BackSpace');
  await waitValue('#search-input', '');
  await desktop.display.type('e2eprobe');
  await waitValue('#search-input', 'e2eprobe');
  const [hit] = await waitResults([`entry:${ids.probe}`], 'the probe entry as the result');
  assert.equal(hit.preview, probe, 'the preview shows the markup as text');
  assert.deepEqual(hit.marks, ['e2eprobe']);
  await assertInert('search results');

  // The editor opened from the search.
  await click(`.result-item[data-doc="entry:${ids.probe}"]`);
  await app.pageWait(() => document.querySelector('.entry-editor'), undefined, 'the editor');
  assert.equal(await fieldValue(`#entry-${ids.probe}-raw`), probe);
  await assertInert('search editor');
  await click('.entry-editor [data-action="back"]');

  // The browse list and its editor.
  await showBrowse();
  const item = `.entry-item[data-entry="${ids.probe}"]`;
  await app.pageWait((sel) => document.querySelector(sel), item, 'the probe entry in the list');
  assert.equal(await text(`${item} .item-preview`), probe);
  const heading = await text(`${item} .item-title`);
  assert.ok(probe.startsWith(heading.replace(/…$/, '')), `the heading is the start of the text: ${heading}`);
  await assertInert('browse list');
  await click(item);
  await app.pageWait((id) => document.querySelector(`#entry-${id}-raw`), ids.probe, 'the browse editor');
  assert.equal(await fieldValue(`#entry-${ids.probe}-raw`), probe);
  await assertInert('browse editor');
  await click('.entry-editor [data-action="back"]');

  // A weekly report holding markup, made from the command line, in the report pane.
  const report = await desktop.cli('rerun_summary', { date: week });
  assert.equal(report.content, WEEKLY_REPORT);
  await showBrowse();
  await app.wait(async () => (await treeCounts()).sumweekly === 1, { what: 'one weekly report in the tree' });
  await click('.tree-row[data-node="sumweekly"]');
  await click(`.report-item[data-report="${week}"]`);
  await waitText('.report-pane .pane-title', `每周汇总 ${week}`);
  const shown = await page.evaluate(() => {
    const b = document.querySelector('.report-body');
    return {
      text: b.textContent,
      strong: [...b.querySelectorAll('strong')].map((s) => s.textContent),
      pre: [...b.querySelectorAll('pre')].map((p) => p.textContent.trim()),
      links: b.querySelectorAll('a').length,
      elements: b.querySelectorAll('img, script').length,
    };
  });
  assert.ok(shown.text.includes(`原文：${IMG_PAYLOAD}`), 'the image markup is text');
  assert.ok(shown.text.includes(`片段：${SCRIPT_PAYLOAD}`), 'the script markup is text');
  assert.deepEqual(shown.strong, [IMG_PAYLOAD]);
  assert.deepEqual(shown.pre, [`${SCRIPT_PAYLOAD}${IMG_PAYLOAD}`]);
  assert.equal(shown.links, 0, 'a javascript: address is no link');
  assert.equal(shown.elements, 0);
  await assertInert('report pane');
  assert.deepEqual(app.dialogs, [], 'no dialog of the web engine was opened');
});

test('"退出" ends the app with status 0', async () => {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
  assert.ok(!app.log().includes(API_KEY), 'the API key never reaches the log');
  // Every call the app made was one of its own prompts, sent as the settings say, or a question
  // about the model's context (its list of models, whether the service is an Ollama or a
  // llama.cpp one), which carries nothing of the journal.
  for (const request of ai.requests) {
    if (request.method === 'GET') {
      assert.ok(['/v1/models', '/api/version', '/props'].includes(request.url), `a GET of ${request.url}`);
      assert.equal(request.authorization, `Bearer ${API_KEY}`);
      continue;
    }
    assert.deepEqual(
      [request.method, request.url, request.authorization, request.kind === 'unknown'],
      ['POST', '/v1/chat/completions', `Bearer ${API_KEY}`, false],
      `a request of kind ${request.kind}`,
    );
  }
});

// Alerts as they really happen: three one-time reminders fall due in the same minute while the
// app sits in the tray; the reminder loop raises them, the window comes forward with the first
// card and "（还有 2 条）", Escape takes them away one by one and a fourth Escape hides the
// window. One reminder and one entry carry markup that must stay text.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Desktop, LONG } from '../lib/harness.js';

// Markup that would run if anything put journal text into the page as HTML.
const PAYLOAD_TITLE = '<img src=x onerror="window.__pwned=1">会议';
const PAYLOAD_NOTE = '<script>window.__pwned=2</script><b>粗体</b>';
const ENTRY_PAYLOAD = 'e2eprobe <img src=x onerror="window.__pwned=3"><script>window.__pwned=4</script>';

const REMINDERS = [
  { title: '站会', note: '10 分钟后开始，带上周报' },
  { title: '喝水', note: '' },
  { title: PAYLOAD_TITLE, note: PAYLOAD_NOTE },
];
// Due a minute after the others, when the window has been minimised.
const LATE_REMINDER = { title: '起来走走', note: '已经坐了一小时' };

// The reminder loop looks every 30 s; a reminder fires within a minute and a half of being set
// for the next minute, plus the time the window needs to come up.
const ALERT_DEADLINE = 180_000;

let desktop;
let app;

const two = (n) => String(n).padStart(2, '0');

/** The next whole local minute at least 10 s away (plus `later` minutes), as fireDate and timeOfDay. */
function comingMinute(later = 0) {
  const at = new Date(Date.now() + 10_000);
  at.setSeconds(0, 0);
  at.setMinutes(at.getMinutes() + 1 + later);
  return {
    fireDate: `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`,
    timeOfDay: `${two(at.getHours())}:${two(at.getMinutes())}`,
  };
}

before(async () => {
  desktop = await Desktop.create('alerts');
  await desktop.cli('get_settings'); // not a first run: the app starts in the tray
  await desktop.cli('add_entry', { content: ENTRY_PAYLOAD });
  const when = comingMinute();
  for (const reminder of REMINDERS) {
    const row = await desktop.cli('add_reminder', { ...reminder, kind: 'once', ...when });
    assert.equal(row.enabled, true);
  }
  await desktop.cli('add_reminder', { ...LATE_REMINDER, kind: 'once', ...comingMinute(1) });
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
});

async function pageIsClean() {
  const page = await app.page();
  return page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    handlers: document.querySelectorAll('[onerror], [onload], [onclick]').length,
    scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    foreignImages: [...document.images].filter((img) => img.getAttribute('src') === 'x').length,
  }));
}

function assertClean(found) {
  assert.equal(found.pwned, null, 'no injected script ran');
  assert.equal(found.handlers, 0, 'no inline event handler in the page');
  assert.deepEqual(found.scripts, ['/qwebchannel.js', '/assets/index.js'], 'only the page’s own scripts');
  assert.equal(found.foreignImages, 0, 'no injected image element');
}

test('due reminders bring the hidden window forward with the first alert and "（还有 2 条）"', async () => {
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), [], 'the app starts hidden');
  await app.wait(async () => (await desktop.display.windowsNamed('拾页', { visible: true })).length > 0, {
    timeout: ALERT_DEADLINE,
    interval: 500,
    what: 'a due reminder to bring the window forward',
  });
  await app.waitWindowActive('the alerted window to have the keyboard');
  const first = await app.waitFrame(
    (s) => s.alert !== null && s.alert.more === '（还有 2 条）',
    'the first alert card with two more waiting',
    LONG,
  );
  assert.equal(first.alert.heading, '🔔 任务提醒');
  assert.ok(
    REMINDERS.some((r) => r.title === first.alert.title),
    `the card shows a reminder's title: ${first.alert.title}`,
  );
  await app.screenshot('window-alert.png');
});

test('Escape removes the alerts one by one, then hides the window; markup stays text', async () => {
  const seen = [];
  const expectedMore = ['（还有 2 条）', '（还有 1 条）', null];
  for (let i = 0; i < 3; i += 1) {
    const state = await app.waitFrame(
      (s) => s.alert !== null && s.alert.more === expectedMore[i],
      `alert ${i + 1} with "${expectedMore[i] ?? 'no more'}"`,
    );
    seen.push(state.alert);
    const reminder = REMINDERS.find((r) => r.title === state.alert.title);
    assert.ok(reminder, `card ${i + 1} shows a reminder's title as text: ${state.alert.title}`);
    assert.equal(state.alert.note, reminder.note === '' ? null : reminder.note, 'the note, as text, only when set');
    assertClean(await pageIsClean());

    await app.waitWindowActive();
    await desktop.display.key('Escape');
  }
  assert.deepEqual(
    seen.map((a) => a.title).sort(),
    REMINDERS.map((r) => r.title).sort(),
    'each reminder was shown once',
  );
  await app.waitFrame((s) => s.alert === null, 'no alert card after three Escapes');
  assert.ok(await app.isWindowVisible(), 'the window stays while alerts were dismissed');

  await desktop.display.key('Escape');
  await app.waitWindowHidden('the fourth Escape to hide the window');
  assert.ok(app.alive);
  assert.deepEqual(app.dialogs, [], 'no dialog was opened');

  const reminders = (await desktop.cli('list_reminders')).filter((row) => row.title !== LATE_REMINDER.title);
  assert.equal(reminders.length, 3);
  for (const row of reminders) {
    assert.equal(row.enabled, false, `one-time reminder "${row.title}" is done`);
    assert.ok(row.lastFiredAt, `"${row.title}" has fired`);
  }
});

test('a reminder due while the window is minimised restores the window with its alert', async () => {
  await app.trayClick();
  const id = await app.waitWindowVisible();
  await app.waitFrame((s) => s.view === 'search' && s.alert === null, 'the search view without alerts');
  const late = (await desktop.cli('list_reminders')).find((row) => row.title === LATE_REMINDER.title);
  assert.equal(late.lastFiredAt, null, 'the late reminder has not fired yet (the test came too late)');

  await desktop.display.x('xdotool', ['windowminimize', '--sync', String(id)]);
  await app.waitWindowHidden('the window to be minimised');
  await app.wait(async () => (await desktop.display.windowInfo(id)).viewable, {
    timeout: ALERT_DEADLINE,
    interval: 500,
    what: 'the late reminder to restore the minimised window',
  });
  await app.waitWindowActive('the restored window to have the keyboard');
  const state = await app.waitFrame((s) => s.alert?.title === LATE_REMINDER.title, 'the late alert card');
  assert.equal(state.alert.note, LATE_REMINDER.note);
  assert.equal(state.alert.more, null);

  await desktop.display.key('Escape');
  await app.waitFrame((s) => s.alert === null, 'the late alert dismissed');
  await desktop.display.key('Escape');
  await app.waitWindowHidden();
});

test('an entry holding markup does nothing in the page', async () => {
  await desktop.display.key('ctrl+alt+space');
  await app.waitWindowVisible();
  await app.waitWindowActive();
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');
  await desktop.display.type('e2eprobe');
  const page = await app.page();
  await app.wait(() => page.evaluate(() => document.querySelector('#search-input').value === 'e2eprobe'), {
    what: 'the query typed',
  });
  assertClean(await pageIsClean());

  await app.trayMenu('查看今日汇总');
  await app.waitFrame((s) => s.view === 'browse', 'the browse view');
  assertClean(await pageIsClean());
  // Wherever the page shows the entry, it shows the markup as text.
  const shownAsText = await page.evaluate(
    (payload) => !document.body.innerHTML.includes(payload) || document.body.textContent.includes(payload),
    ENTRY_PAYLOAD,
  );
  assert.ok(shownAsText, 'the entry is shown as text, if at all');
  assert.deepEqual(app.dialogs, []);
});

test('"退出" ends the app with status 0', async () => {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

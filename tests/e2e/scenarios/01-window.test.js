// The window as a person reaches it: the first run, Escape and the close button, the global
// hotkey (also from another application and on a minimised window), the tray icon and its
// menu, the header buttons, the note box, a second launch and "shiye --toggle", the page staying home, the saved
// position, "退出", and a normal start afterwards (hidden, tray only, theme from the settings),
// ending with "退出" while an AI request hangs.
//
// One desktop and one home folder for the whole file; each test first puts the window in the
// state it starts from, so a failure is reported where it happens.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG, delay, fileMode, startHangingService, startTrap, within } from '../lib/harness.js';

const HOTKEY = 'ctrl+alt+space';
const API_KEY = 'sk-e2e-not-a-real-key-4711';

let desktop;
let app;
let service;

before(async () => {
  desktop = await Desktop.create('window');
  app = await desktop.launch();
});

after(async () => {
  await desktop?.close();
  await service?.close();
});

/** The window is shown (a click on the tray icon when hidden) and the page is in compact search. */
async function showCompact() {
  if (!(await app.isWindowVisible())) {
    await app.trayClick();
    await app.waitWindowVisible();
  }
  await app.waitWindowActive();
  await app.waitFrame((s) => s.view === 'search', 'the search view');
}

/** The window is hidden (Escape while it has the keyboard). */
async function hide() {
  if (await app.isWindowVisible()) {
    await app.waitWindowActive();
    await desktop.display.key('Escape');
    await app.waitWindowHidden();
  }
}

async function bodyColour() {
  const page = await app.page();
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

/**
 * The files of the data directory, and settings.json's size and time (the running app itself
 * writes the journal and, as its window moves, window-state.json).
 */
function dataDirStamps() {
  const settings = fs.statSync(path.join(desktop.dataDir, 'settings.json'));
  const files = fs.readdirSync(desktop.dataDir).filter((name) => !name.startsWith('.')); // not temporaries
  return { files: files.sort(), settings: `${settings.size} ${settings.mtimeMs}` };
}

const compactSearch = (s) => s.view === 'search' && s.mode === 'compact' && s.focused === 'search-input' && s.pageHasFocus;

test('first run: the window comes up with the search field focused; private data files', async () => {
  await app.waitUntilReady();
  const id = await app.waitWindowVisible('the window to be shown on the first run');
  await app.waitWindowActive('the first-run window to have the keyboard');
  const state = await app.waitFrame(compactSearch, 'compact search with the search field focused');
  assert.equal(state.url, 'shiye://app/index.html');
  assert.equal(state.theme, 'light', 'a first run uses the default theme "light"');
  assert.equal(await bodyColour(), 'rgb(255, 255, 255)', 'light background');

  // Typing goes to the search field, as for a person.
  await desktop.display.type('hello');
  const page = await app.page();
  await app.wait(() => page.evaluate(() => document.querySelector('#search-input').value === 'hello'), {
    what: 'typed text in the search field',
  });
  await desktop.display.key('ctrl+a', 'BackSpace');
  await app.wait(() => page.evaluate(() => document.querySelector('#search-input').value === ''), {
    what: 'the search field emptied',
  });

  const geometry = await desktop.display.windowInfo(id);
  assert.deepEqual([geometry.width, geometry.height], [760, 560], 'compact window size');
  // Centred on the screen, or on the work area left free by the tray panel (within a pixel of
  // rounding either way).
  const area = await desktop.display.workArea();
  const centred = (box) =>
    Math.abs(geometry.x + geometry.width / 2 - (box.x + box.width / 2)) <= 1.5 &&
    Math.abs(geometry.y + geometry.height / 2 - (box.y + box.height / 2)) <= 1.5;
  assert.ok(
    centred({ x: 0, y: 0, width: 1280, height: 800 }) || centred(area),
    `the first window is centred: ${JSON.stringify(geometry)}, work area ${JSON.stringify(area)}`,
  );

  assert.equal(fileMode(desktop.dataDir), 0o700, 'data directory is owner-only');
  assert.equal(fileMode(path.join(desktop.dataDir, 'settings.json')), 0o600, 'settings.json is 0600');
  assert.ok(fs.existsSync(path.join(desktop.dataDir, 'shiye.db')), 'the journal exists');
  const settings = JSON.parse(fs.readFileSync(path.join(desktop.dataDir, 'settings.json'), 'utf8'));
  assert.equal(settings.hotkey, 'CommandOrControl+Alt+Space');

  await app.screenshot('window-light.png');
});

test('Escape hides the window; the process keeps running in the tray', async () => {
  await showCompact();
  await desktop.display.key('Escape');
  await app.waitWindowHidden('Escape to hide the window');
  assert.ok(app.alive, 'shiye is still running');
  assert.ok(await app.trayIcon(), 'the tray icon is still there');
});

test('the hotkey Ctrl+Alt+Space shows the window on the search, and hides it again', async () => {
  await showCompact();
  await app.trayMenu('关于');
  await app.waitFrame((s) => s.view === 'about' && s.mode === 'full', 'the about view');
  await hide();

  await desktop.display.key(HOTKEY);
  await app.waitWindowVisible('the hotkey to show the window');
  await app.waitWindowActive('the hotkey to give the window the keyboard');
  await app.waitFrame(compactSearch, 'the hotkey to bring the compact search, focused');

  await desktop.display.key(HOTKEY);
  await app.waitWindowHidden('the hotkey to hide the visible window');
  assert.ok(app.alive);

  await desktop.display.key(HOTKEY);
  await app.waitWindowVisible('the hotkey to show the window a second time');
  await app.waitFrame(compactSearch, 'compact search after the second show');
});

test('the hotkey takes the keyboard from another application', async () => {
  await hide();
  const other = await desktop.otherApp();
  try {
    await desktop.display.key(HOTKEY);
    await app.waitWindowVisible('the hotkey to show the window over another application');
    await app.waitWindowActive('the window to take the keyboard from the other application');
    await app.waitFrame(compactSearch, 'compact search, focused');
    await desktop.display.type('abc');
    const page = await app.page();
    await app.wait(() => page.evaluate(() => document.querySelector('#search-input').value === 'abc'), {
      what: 'typing to reach the search field',
    });
    await desktop.display.key('ctrl+a', 'BackSpace');
  } finally {
    await other.close();
  }
});

test('the "✕" button hides the window; the process keeps running', async () => {
  await showCompact();
  await app.clickElement('.header-button[data-action="hide"]');
  await app.waitWindowHidden('"✕" to hide the window');
  assert.ok(app.alive, 'shiye is still running');
});

test('tray menu rows show the window with their views', async () => {
  await hide();
  const id = await app.windowId();

  // From the hidden window: "设置" shows it with the settings view, in the full mode.
  await app.trayMenu('设置');
  await app.waitWindowVisible('"设置" to show the window');
  await app.waitFrame(
    (s) => s.view === 'settings' && s.mode === 'full',
    'the settings view after "设置"',
  );
  const page = await app.page();
  assert.match(await page.evaluate(() => document.querySelector('.content').textContent), /设置/);
  // No full size was saved yet: the full mode has its default size.
  await app.wait(
    async () => {
      const g = await desktop.display.windowInfo(id);
      return g.width === 1080 && g.height === 720;
    },
    { what: 'the full mode to give the window 1080 x 720' },
  );

  await app.trayMenu('关于');
  await app.waitFrame((s) => s.view === 'about' && s.mode === 'full', 'the about view after "关于"');

  await app.trayMenu('查看今日汇总');
  await app.waitFrame((s) => s.view === 'browse' && s.mode === 'full', 'the browse view after "查看今日汇总"');

  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view again');
  await app.trayMenu('任务提醒');
  await app.waitFrame((s) => s.view === 'browse' && s.mode === 'full', 'the browse view after "任务提醒"');

  await app.trayMenu('打开 / 搜索');
  await app.waitFrame(compactSearch, 'compact search after "打开 / 搜索"');
  await app.wait(
    async () => {
      const g = await desktop.display.windowInfo(id);
      return g.width === 760 && g.height === 560;
    },
    { what: 'the compact mode to give the window 760 x 560 again' },
  );
  assert.ok(app.alive);
});

test('a left click on the tray icon shows the window on the search', async () => {
  await showCompact();
  await app.trayMenu('关于');
  await app.waitFrame((s) => s.view === 'about', 'the about view');
  await hide();

  await app.trayClick();
  await app.waitWindowVisible('a left click on the tray icon to show the window');
  await app.waitWindowActive('the window to have the keyboard after the tray click');
  await app.waitFrame(compactSearch, 'compact search after the tray click');

  // With the window already shown, a click brings the search back again.
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  await app.trayClick();
  await app.waitFrame(compactSearch, 'compact search after a click on the visible window');
  assert.ok(await app.isWindowVisible(), 'a click never hides the window');
});

test('a press on the tray icon released elsewhere is no click', async () => {
  await showCompact();
  await hide();
  const icon = await app.wait(() => app.trayIcon(), { what: 'the tray icon' });
  const x = icon.x + Math.floor(icon.width / 2);
  const y = icon.y + Math.floor(icon.height / 2);
  await desktop.display.x('xdotool', ['mousemove', String(x), String(y), 'mousedown', '1']);
  await desktop.display.x('xdotool', ['mousemove', '20', '780', 'mouseup', '1']);
  // A click afterwards still works, and is the only thing that shows the window.
  await delay(1000);
  assert.equal(await app.isWindowVisible(), false, 'the release away from the icon showed the window');
  await app.trayClick();
  await app.waitWindowVisible('a real click on the icon to show the window');
});

test('the hotkey brings back a minimised window', async () => {
  await showCompact();
  const id = await app.windowId();
  await desktop.display.x('xdotool', ['windowminimize', '--sync', String(id)]);
  await app.waitWindowHidden('the window to be minimised');

  try {
    await desktop.display.key(HOTKEY);
    await app.wait(async () => (await desktop.display.windowInfo(id)).viewable, {
      what: 'the hotkey to bring the minimised window back',
    });
    await app.waitWindowActive('the restored window to have the keyboard');
    await app.waitFrame(compactSearch, 'compact search after the hotkey');
  } finally {
    // Whatever happened, the next test starts from a window that is not minimised.
    if (!(await desktop.display.windowInfo(id)).viewable) {
      await app.trayClick();
      await app.waitWindowVisible();
    }
  }
});

test('header buttons: full and compact mode, maximise and restore', async () => {
  await showCompact();
  const id = await app.windowId();
  const size = async () => {
    const g = await desktop.display.windowInfo(id);
    return `${g.width}x${g.height}`;
  };

  await app.clickElement('.header-button[data-action="full"]');
  await app.waitFrame((s) => s.mode === 'full' && s.view === 'browse', '⛶ to open the browse view in the full mode');
  await app.wait(async () => (await size()) === '1080x720', { what: 'the full size 1080x720' });

  const area = await desktop.display.workArea();
  const page = await app.page();
  const maximiseLabel = () => page.evaluate(() => document.querySelector('.header-button[data-action="maximize"]')?.textContent);
  assert.equal(await maximiseLabel(), '🗖');
  await app.clickElement('.header-button[data-action="maximize"]');
  await app.wait(async () => (await size()) === `${area.width}x${area.height}`, { what: '🗖 to maximise the window' });
  await app.wait(async () => (await maximiseLabel()) === '🗗', { what: 'the restore button 🗗' });

  await app.clickElement('.header-button[data-action="maximize"]');
  await app.wait(async () => (await size()) === '1080x720', { what: '🗗 to restore the window' });
  await app.wait(async () => (await maximiseLabel()) === '🗖', { what: 'the maximise button 🗖 again' });
  // Back to the normal size, the full-mode size is saved; a maximised size never is.
  const file = path.join(desktop.dataDir, 'window-state.json');
  const saved = await app.wait(
    () => {
      const state = JSON.parse(fs.readFileSync(file, 'utf8'));
      return state.fullWidth ? state : null;
    },
    { what: 'the full size in window-state.json' },
  );
  assert.deepEqual([saved.fullWidth, saved.fullHeight], [1080, 720]);

  await app.clickElement('.header-button[data-action="compact"]');
  await app.waitFrame((s) => s.mode === 'compact' && s.view === 'search', '🗕 to go back to the compact search');
  await app.wait(async () => (await size()) === '760x560', { what: 'the compact size 760x560' });
});

test('a note typed in the note box is saved with Ctrl+Enter', async () => {
  await showCompact();
  const page = await app.page();
  await app.clickElement('.note-input');
  await app.wait(() => page.evaluate(() => document.activeElement?.classList.contains('note-input')), {
    what: 'the note box to have the keyboard',
  });
  const note = `e2e note ${Date.now()}`;
  await desktop.display.type(note);
  await app.wait(() => page.evaluate((n) => document.querySelector('.note-input').value === n, note), {
    what: 'the typed note',
  });
  await desktop.display.key('ctrl+Return');
  await app.wait(() => page.evaluate(() => document.querySelector('.toast')?.textContent === '已记入灵感'), {
    what: 'the toast "已记入灵感"',
  });
  assert.equal(await page.evaluate(() => document.querySelector('.note-input').value), '', 'the note box is emptied');
  const entry = (await desktop.entries()).find((e) => e.rawContent === note);
  assert.ok(entry, 'the note is in the journal');
  assert.equal(entry.source, 'manual');
});

test('a second launch exits 0 and brings the first window forward on the search', async () => {
  await showCompact();
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');
  await hide();

  // Started from another application (a terminal, a launcher), which has the keyboard.
  const other = await desktop.otherApp('launcher');
  const stamps = dataDirStamps();
  const second = await desktop.launch();
  const result = await within(second.exited, LONG);
  await other.close();
  assert.ok(result, `the second shiye did not exit\n${second.logTail()}`);
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, second.logTail());
  assert.doesNotMatch(second.log(), /托盘已就绪/, 'the second launch must not start a second app');
  assert.deepEqual(dataDirStamps(), stamps, 'the second launch leaves the data directory alone');

  await app.waitWindowVisible('the second launch to show the first window');
  await app.waitWindowActive('the first window to have the keyboard after the second launch');
  await app.waitFrame(compactSearch, 'compact search after the second launch');
  const icons = (await desktop.display.trayIcons()).filter((icon) => icon.wmClass[1] === 'Shiye');
  assert.equal(icons.length, 1, 'one tray icon');
  assert.ok(app.alive);
});

test('"shiye --toggle" hides the shown window and shows it again on the search', async () => {
  await showCompact();
  const toggle = async (what) => {
    const later = await desktop.launch({ args: ['--toggle'] });
    const result = await within(later.exited, LONG);
    assert.ok(result, `shiye --toggle did not exit (${what})\n${later.logTail()}`);
    assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, later.logTail());
  };
  await toggle('to hide');
  await app.waitWindowHidden('--toggle to hide the shown window');
  await toggle('to show');
  await app.waitWindowVisible('--toggle to show the hidden window');
  await app.waitWindowActive('the window to have the keyboard after --toggle');
  await app.waitFrame(compactSearch, 'compact search after --toggle');
  assert.ok(app.alive);
});

test('the page cannot be navigated away from shiye://app/', async () => {
  await showCompact();
  const page = await app.page();
  const trap = await startTrap();
  try {
    // The shell refuses what reaches it; a file: address is refused by the engine before that
    // (the app's scheme has no access to local files).
    const refusals = () =>
      (app.log().match(/拒绝离开应用页面的导航|页面错误: Not allowed to load local resource/g) ?? []).length;
    for (const url of [`http://127.0.0.1:${trap.port}/away`, 'file:///etc/hostname', `https://127.0.0.1:${trap.port}/tls`]) {
      const before = refusals();
      await page.evaluate((u) => {
        window.location.href = u;
      }, url);
      await app.wait(() => refusals() > before, { what: `the shell to refuse the navigation to ${url}` });
      assert.equal((await app.frameState()).url, 'shiye://app/index.html', `still at home after ${url}`);
    }
    assert.equal(trap.hits, 0, 'no request ever left for the outside address');
    assert.ok(await app.isWindowVisible(), 'the window is still there');
    assert.ok(app.alive);
  } finally {
    await trap.close();
  }
});

test('window.open never shows another page; only web links may go to the system browser', async () => {
  await showCompact();
  const page = await app.page();
  const trap = await startTrap();
  try {
    const pagesBefore = (await app.browser.targets()).filter((t) => t.type() === 'page').length;
    const webLink = `http://127.0.0.1:${trap.port}/popup`;

    // Refused by the open_url rule: nothing but http/https is handed out.
    const warnings = () => (app.log().match(/未打开链接/g) ?? []).length;
    const before = warnings();
    const fileOpened = await page.evaluate(() => window.open('file:///etc/hostname') !== null);
    if (fileOpened) await app.wait(() => warnings() > before, { what: 'the file link to be refused' });

    const webOpened = await page.evaluate((u) => window.open(u) !== null, webLink);
    if (webOpened) {
      // A new-window link goes to the system browser (here a recorder), not into a window of ours.
      await app.wait(() => desktop.browserLinks().includes(webLink), { what: 'the link at the system browser' });
    }
    await app.wait(
      async () => (await app.browser.targets()).filter((t) => t.type() === 'page').length === pagesBefore,
      { what: 'no page besides the app page' },
    );

    const state = await app.frameState();
    assert.equal(state.url, 'shiye://app/index.html', 'the app page stays at home');
    assert.equal(trap.hits, 0, 'the app itself never requested the outside address');
    for (const link of desktop.browserLinks()) {
      assert.match(link, /^https?:\/\//, `only web links reach the system browser, got ${link}`);
    }
    assert.equal(await desktop.display.windowsNamed('拾页', { visible: true }).then((ids) => ids.length), 1);
  } finally {
    await trap.close();
  }
});

test('a moved window saves its place in window-state.json', async () => {
  await showCompact();
  const id = await app.windowId();
  await desktop.display.x('xdotool', ['windowmove', '--sync', String(id), '200', '150']);
  await app.wait(
    async () => {
      const g = await desktop.display.windowInfo(id);
      return g.x === 200 && g.y === 150;
    },
    { what: 'the window to stand at 200,150' },
  );
  const file = path.join(desktop.dataDir, 'window-state.json');
  const saved = await app.wait(
    () => {
      const state = JSON.parse(fs.readFileSync(file, 'utf8'));
      return state.x === 200 && state.y === 150 ? state : null;
    },
    { what: 'window-state.json to hold x 200, y 150' },
  );
  assert.deepEqual(Object.keys(saved), ['compactWidth', 'compactHeight', 'fullWidth', 'fullHeight', 'x', 'y']);
  assert.equal(saved.compactWidth, 760);
  assert.equal(saved.compactHeight, 560);
  assert.equal(fileMode(file), 0o600, 'window-state.json is 0600');
});

test('"退出" in the tray menu ends the process with status 0', async () => {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

test('a normal start stays in the tray: no window, tray icon present', async () => {
  // The next run: dark theme, and an AI service that never answers, which the idle loop calls
  // at once (threshold 0) with the unorganised entries.
  service = await startHangingService();
  const settings = await desktop.cli('get_settings');
  const next = { ...settings, theme: 'dark', apiKey: API_KEY, baseUrl: service.baseUrl, idleThresholdMin: 0 };
  assert.equal(await desktop.cli('save_settings', { settings: next }), null);

  app = await desktop.launch();
  const icon = await app.waitUntilReady();
  assert.equal(icon.wmClass[0], 'shiye');
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), [], 'no window is mapped');
  // The window module, and with it the web engine, is loaded only on the first show.
  await assert.rejects(fetch(`http://127.0.0.1:${app.port}/json/version`), 'no web engine before the first show');
});

test('after a restart the window comes back at its saved place, in the saved theme', async () => {
  await desktop.display.key(HOTKEY);
  const id = await app.waitWindowVisible('the hotkey to show the window after the restart');
  await app.waitWindowActive();
  const state = await app.waitFrame((s) => compactSearch(s) && s.theme === 'dark', 'compact search in the dark theme');
  assert.equal(state.theme, 'dark');
  assert.equal(await bodyColour(), 'rgb(25, 25, 25)', 'dark background');
  await app.wait(
    async () => {
      const g = await desktop.display.windowInfo(id);
      return g.x === 200 && g.y === 150 && g.width === 760 && g.height === 560;
    },
    { what: 'the window at the saved place 200,150 with its compact size' },
  );
  await app.screenshot('window-dark.png');
});

test('"退出" ends the app with status 0 while an AI request hangs', async () => {
  await app.wait(() => service.requests.length > 0, {
    timeout: LONG,
    what: 'the idle loop to call the AI service',
  });
  assert.equal(service.requests[0].headers.authorization, `Bearer ${API_KEY}`);
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
  assert.ok(!app.log().includes(API_KEY), 'the API key never reaches the log');
});

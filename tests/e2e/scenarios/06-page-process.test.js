// The web engine's page process dying under the window (killed, out of memory, crashed): the
// window loads the page again by itself, with the saved theme and the search view as on a first
// load; events sent meanwhile reach the new page; searching works afterwards. Once with the
// window shown, once with it hidden.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, LONG } from '../lib/harness.js';

let desktop;
let app;
const WORD = 'resiliencewombat';

before(async () => {
  desktop = await Desktop.create('page-process');
  await desktop.cli('get_settings');
  const settingsFile = path.join(desktop.dataDir, 'settings.json');
  const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  fs.writeFileSync(settingsFile, JSON.stringify({ ...settings, theme: 'dark' }), { mode: 0o600 });
  await desktop.cli('add_entry', { content: `a note about the ${WORD} that survives` });
  app = await desktop.launch();
  await app.waitUntilReady();
});

after(async () => {
  await desktop?.close();
});

/** Parent of each process, from /proc. */
function parentsOfAll() {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

/**
 * The page's renderer: the engine forks it from one of its zygote processes, so it is a
 * grandchild of the app's window process (whose own children are the zygotes).
 */
function rendererPid() {
  const parents = parentsOfAll();
  const root = [...parents.keys()].find((pid) => {
    if (parents.get(pid) !== app.child.pid) return false;
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('shiye-window');
    } catch {
      return false;
    }
  });
  if (root === undefined) return undefined;
  return [...parents.keys()].find((pid) => {
    const parent = parents.get(pid);
    return parent !== root && parents.get(parent) === root;
  });
}

const readyCount = () => (app.log().match(/页面已就绪/g) ?? []).length;
const lostCount = () => (app.log().match(/页面进程已退出（被终止/g) ?? []).length;

async function killRenderer() {
  const pid = await app.wait(rendererPid, { timeout: LONG, what: 'the page process' });
  const ready = readyCount();
  const lost = lostCount();
  process.kill(pid, 'SIGKILL');
  await app.wait(() => lostCount() > lost, { what: 'the log line about the page process' });
  return ready;
}

async function searchFinds(word) {
  const page = await app.page();
  await page.evaluate((w) => {
    const input = document.querySelector('#search-input');
    input.value = w;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, word);
  await app.pageWait(
    (w) => [...document.querySelectorAll('.result-item')].some((el) => el.textContent.includes(w)),
    word,
    `a result with "${word}"`,
  );
}

test('a page process killed while the window is shown is replaced; the page comes back', async () => {
  await app.trayClick();
  await app.waitWindowVisible();
  await app.waitFrame((s) => s.view === 'search' && s.theme === 'dark', 'the search view, dark');
  await app.trayMenu('设置');
  await app.waitFrame((s) => s.view === 'settings', 'the settings view');

  const ready = await killRenderer();
  await app.wait(() => readyCount() > ready, { timeout: LONG, what: 'the page to be ready again' });
  await app.waitFrame((s) => s.view === 'search' && s.theme === 'dark', 'the search view, dark, as on a first load');
  assert.ok(await app.isWindowVisible(), 'the window stays shown');
  await searchFinds(WORD);
  assert.ok(app.alive);
});

test('a page process killed while the window is hidden: events sent meanwhile reach the new page', async () => {
  await desktop.display.key('Escape');
  await app.waitWindowHidden();

  const ready = await killRenderer();
  // The tray row's event is sent while the page is loading again.
  await app.trayMenu('关于');
  await app.wait(() => readyCount() > ready, { timeout: LONG, what: 'the page to be ready again' });
  await app.waitWindowVisible();
  await app.waitFrame((s) => s.view === 'about', 'the about view from the event held for the new page');

  await app.trayMenu('打开 / 搜索');
  await app.waitFrame((s) => s.view === 'search', 'the search view');
  await searchFinds(WORD);
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
});

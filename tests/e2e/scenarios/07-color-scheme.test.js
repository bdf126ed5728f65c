// "跟随系统" follows the desktop's light or dark preference as the Settings portal reports it
// (org.freedesktop.appearance color-scheme), live: a stand-in portal (build/…/fake_portal) on a
// private session bus says dark, then light, then dark again while the window is shown. A fixed
// theme ("浅色") ignores it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, SHIYE_BIN, delay, helperGroup, waitFor } from '../lib/harness.js';

const FAKE_PORTAL = path.join(path.dirname(SHIYE_BIN), 'fake_portal');
const skip = !fs.existsSync(FAKE_PORTAL) && `${FAKE_PORTAL} is not built`;

let desktop;
let bus;
let portal;
let busEnv;
const helpers = helperGroup();

before(async () => {
  if (skip) return;
  desktop = await Desktop.create('color-scheme');
  const address = `unix:path=${path.join(desktop.root, 'bus')}`;
  bus = helpers.start('dbus-daemon', ['--session', '--nofork', `--address=${address}`, '--print-address=1'], desktop.env);
  await waitFor(() => bus.out.includes('unix:path='), { what: 'the private session bus' });
  busEnv = { DBUS_SESSION_BUS_ADDRESS: address };
  portal = helpers.start(FAKE_PORTAL, ['1'], { ...desktop.env, ...busEnv });
  await waitFor(() => portal.out.includes('ready'), { what: 'the stand-in portal' });
});

after(async () => {
  await desktop?.close();
  await helpers.stop();
});

function writeTheme(theme) {
  const file = path.join(desktop.dataDir, 'settings.json');
  const settings = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
  fs.mkdirSync(desktop.dataDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify({ ...settings, theme }), { mode: 0o600 });
}

async function setPortal(value) {
  const before = portal.out;
  portal.stdin.write(`${value}\n`);
  await waitFor(() => portal.out.length > before.length && portal.out.includes(`set ${value}`), {
    what: `the portal to announce ${value}`,
  });
}

/** Starts the app on the private bus with `theme` saved and shows its window. */
async function showWithTheme(theme) {
  writeTheme(theme);
  const app = await desktop.launch({ env: busEnv });
  await app.waitUntilReady();
  await app.trayClick();
  await app.waitWindowVisible();
  return app;
}

async function quit(app) {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
}

test('"跟随系统" takes the desktop\'s scheme and follows its changes live', { skip }, async () => {
  await desktop.cli('get_settings');
  const app = await showWithTheme('system');
  await app.waitFrame((s) => s.theme === 'dark', 'the dark theme the portal reports');

  await setPortal(2);
  await app.waitFrame((s) => s.theme === 'light', 'the light theme after the desktop changed');
  await setPortal(1);
  await app.waitFrame((s) => s.theme === 'dark', 'the dark theme again');
  await quit(app);
});

test('"浅色" stays light while the desktop is dark', { skip }, async () => {
  const app = await showWithTheme('light');
  await app.waitFrame((s) => s.view === 'search', 'the page');
  await setPortal(2);
  await setPortal(1);
  await delay(1000); // time for the event to reach the page
  assert.equal((await app.frameState()).theme, 'light');
  await quit(app);
});

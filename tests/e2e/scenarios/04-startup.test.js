// Starting with what a person's settings file may hold: a broken file (replaced by the defaults,
// the window shown as on a first run), a file with only some keys (kept as it is, the app stays
// in the tray), and a shortcut that cannot be used (a warning, the app runs on). Then the session
// around it: no display at all (one line, status 1, no crash), and a root session without the web
// engine's sandbox switch (the first show works, the log stays free of the engine's dump), and the
// web engine's debugging port asked for without the app's own opt-in (no port opens).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { execFile } from 'node:child_process';

import net from 'node:net';

import { Desktop, SHIYE_BIN, fileMode, freePort } from '../lib/harness.js';

let desktop;
let app;
let settingsFile;

before(async () => {
  desktop = await Desktop.create('startup');
  await desktop.cli('get_settings'); // data directory, journal and a settings file
  settingsFile = path.join(desktop.dataDir, 'settings.json');
});

after(async () => {
  await desktop?.close();
});

async function quit() {
  const result = await app.quitFromTray();
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, app.logTail());
}

test('a settings file that is not JSON is replaced by the defaults and the window is shown', async () => {
  fs.writeFileSync(settingsFile, '{"theme": "dark", oops', { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  await app.waitWindowVisible('the window to be shown as on a first run');
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');

  const written = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  assert.equal(written.theme, 'light', 'the defaults were written over the broken file');
  assert.equal(written.hotkey, 'CommandOrControl+Alt+Space');
  assert.equal(fileMode(settingsFile), 0o600);
  assert.equal((await app.frameState()).theme, 'light');
  await quit();
});

test('a settings file with only some keys is kept as it is; the app starts in the tray', async () => {
  const partial = '{"theme":"dark"}';
  fs.writeFileSync(settingsFile, partial, { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), [], 'no window is mapped');
  assert.equal(fs.readFileSync(settingsFile, 'utf8'), partial, 'the file is not rewritten');

  // The missing keys take their defaults: the default shortcut works.
  await desktop.display.key('ctrl+alt+space');
  await app.waitWindowVisible('the default hotkey to show the window');
  await app.waitFrame((s) => s.view === 'search' && s.theme === 'dark', 'the search view in the dark theme');
  assert.equal(fs.readFileSync(settingsFile, 'utf8'), partial, 'still not rewritten');
  await quit();
});

test('a shortcut that cannot be parsed only logs a warning; the app runs on', async () => {
  fs.writeFileSync(settingsFile, '{"hotkey":"Ctrl+Alt+"}', { mode: 0o600 });
  app = await desktop.launch();
  await app.waitUntilReady();
  await app.wait(() => app.log().includes('全局快捷键注册失败（不影响使用）: 快捷键解析失败: '), {
    what: 'the warning about the shortcut',
  });
  assert.ok(app.alive);
  assert.deepEqual(await desktop.display.windowsNamed('拾页', { visible: true }), []);

  // The tray still brings the window.
  await app.trayClick();
  await app.waitWindowVisible('a tray click to show the window');
  await app.waitFrame((s) => s.view === 'search' && s.focused === 'search-input', 'the search field focused');
  await quit();
});

test('without a display the app says so in one line and exits with status 1, not a crash', async () => {
  const env = { ...desktop.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const result = await new Promise((resolve) => {
    execFile(SHIYE_BIN, [], { env, timeout: 30_000 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, signal: error?.signal ?? null, stdout, stderr }),
    );
  });
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 1, signal: null }, result.stderr);
  assert.equal(
    result.stderr,
    '拾页无法启动: 找不到图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）\n',
    'one line on stderr and nothing else',
  );
  assert.equal(result.stdout, '');
});

const ENGINE_DUMP = ['qt.webenginecontext', 'Init Parameters', 'GL Type', 'Sandboxing disabled by user', 'No suitable graphics backend'];
const SANDBOX_WARNING = '以 root 身份运行: 网页引擎的沙盒已关闭';

test(
  "as root without the engine's sandbox switch the first show works, with one warning and a quiet log",
  { skip: process.getuid() !== 0 && 'needs root' },
  async () => {
    fs.writeFileSync(settingsFile, '{}', { mode: 0o600 });
    app = await desktop.launch({ env: { QTWEBENGINE_DISABLE_SANDBOX: undefined } });
    await app.waitUntilReady();
    await app.trayClick();
    await app.waitWindowVisible('a tray click to show the window');
    await app.waitFrame((s) => s.view === 'search', 'the page to be up');
    assert.ok(app.alive);
    assert.equal(app.log().split(SANDBOX_WARNING).length - 1, 1, app.logTail());
    for (const noise of ENGINE_DUMP) assert.ok(!app.log().includes(noise), `"${noise}" in the log:\n${app.logTail()}`);
    await quit();

    // The debug level shows what the default level leaves out.
    app = await desktop.launch({ env: { SPDLOG_LEVEL: 'debug' } });
    await app.waitUntilReady();
    await app.trayClick();
    await app.waitWindowVisible('a tray click to show the window');
    await app.waitFrame((s) => s.view === 'search', 'the page to be up');
    assert.ok(app.log().includes('qt.webenginecontext: ') && app.log().includes('Init Parameters'), app.logTail(60));
    assert.ok(!app.log().includes(SANDBOX_WARNING), 'the switch was set: no warning');
    await quit();
  },
);

/** Whether something accepts connections on 127.0.0.1:`port`. */
function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

test('the debugging port asked for without the opt-in stays closed, with one warning', async () => {
  fs.writeFileSync(settingsFile, '{}', { mode: 0o600 });
  const flagPort = await freePort();
  app = await desktop.launch({
    env: { SHIYE_ALLOW_PAGE_DEBUGGING: undefined, QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port=${flagPort}` },
  });
  await app.waitUntilReady();
  await app.trayClick();
  await app.waitWindowVisible('a tray click to show the window');
  await app.wait(() => app.log().includes('页面已就绪'), { what: 'the page to be ready' });
  assert.equal(await listening(app.port), false, 'QTWEBENGINE_REMOTE_DEBUGGING was honoured');
  assert.equal(await listening(flagPort), false, '--remote-debugging-port was honoured');
  assert.equal(app.log().split('已忽略网页调试端口的设置').length - 1, 1, app.logTail());
  await quit();
});

// The end-to-end harness: a private X display (Xvfb, openbox, the trayer tray host), the real
// `shiye` executable in a fresh home folder, its page reached through the web engine's remote
// debugging port with puppeteer-core, and the X tools a person's hands are replaced by
// (xdotool for keys and clicks, xclip and a tiny clipboard owner for copies).
//
// Every process started here is killed at the end, even when a test fails or the runner is
// interrupted. Every wait polls for a state with a generous deadline; nothing asserts on time.

import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../../..');
export const SHIYE_BIN = path.resolve(process.env.SHIYE_BIN ?? path.join(REPO, 'build/dev/shiye'));
export const SHIYE_CLI = path.resolve(
  process.env.SHIYE_CLI ?? path.join(path.dirname(SHIYE_BIN), 'shiye-cli'),
);
export const IMAGES_DIR = path.join(REPO, 'docs/images');

export const APP_TITLE = '拾页';
/** The window the tray shows at once while the window's process starts. */
export const STAND_IN_TITLE = '拾页 — 正在打开';
export const DATA_DIR_NAME = 'com.shiye.desktop';

// Generous deadlines for liveness waits (a 2-core machine may be busy with a build).
export const SHORT = 30_000;
export const LONG = 60_000;

// The tray menu, top to bottom; the separator before "退出" is skipped by the arrow keys.
export const TRAY_ROWS = ['打开 / 搜索', '查看今日汇总', '任务提醒', '设置', '关于', '忘记最近…', '暂停记录剪贴板', '退出'];
// While recording is paused, "恢复记录" stands where the pause row was.
const TRAY_ROW_WHILE_PAUSED = { 恢复记录: '暂停记录剪贴板' };
// The rows of the tray's submenus, in order.
export const TRAY_SUBMENUS = {
  '忘记最近…': ['15 分钟', '1 小时', '今天'],
  暂停记录剪贴板: ['15 分钟', '1 小时', '直到恢复'],
};

// ---------------------------------------------------------------------------------------------
// Processes

const running = new Set(); // child processes still to be killed

function killGroup(child, signal = 'SIGKILL') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, signal); // each child leads its own process group
  } catch {
    try {
      child.kill(signal);
    } catch {
      // already gone
    }
  }
}

function killAllNow() {
  for (const child of running) killGroup(child);
  running.clear();
}

process.on('exit', killAllNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAllNow();
    process.exit(130);
  });
}

/** Starts a process in its own process group, remembered until it is killed. */
function start(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: 'ignore', ...options });
  running.add(child);
  child.exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    });
    child.once('error', (error) => {
      running.delete(child);
      resolve({ code: null, signal: null, error });
    });
  });
  return child;
}

/** Ends a started process (and its group): a polite signal first, then SIGKILL. */
async function stop(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  killGroup(child, 'SIGTERM');
  const done = await within(child.exited, graceMs);
  if (done === null) {
    killGroup(child, 'SIGKILL');
    await within(child.exited, graceMs);
  }
  running.delete(child);
}

/**
 * The helpers a scenario needs beside the app (a private session bus, a stand-in portal, an
 * input method): `start` runs one in its own process group, with what it writes to stdout and
 * stderr gathered in `child.out`; `stop` ends them, the last started first. Any left are killed
 * with the test run.
 */
export function helperGroup() {
  const started = [];
  return {
    start(command, args, env) {
      const child = start(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
      child.out = '';
      for (const stream of [child.stdout, child.stderr]) {
        stream.on('data', (chunk) => {
          child.out += chunk;
        });
      }
      started.push(child);
      return child;
    },
    async stop() {
      for (const child of started.splice(0).reverse()) await stop(child, 1000);
    },
  };
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** `promise`'s value, or `fallback` when it has not settled after `ms` (the timer is cleared). */
export function within(promise, ms, fallback = null) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Runs a short command to its end; rejects on a non-zero status or after `timeout` ms. */
export function run(command, args, { env, timeout = SHORT, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      command,
      args,
      { env, timeout, killSignal: 'SIGKILL', maxBuffer: 16 * 1024 * 1024, encoding: 'utf8' },
      (error, stdout, stderr) => {
        if (error) {
          error.message += `\nstdout: ${stdout}\nstderr: ${stderr}`;
          error.stdout = stdout;
          error.stderr = stderr;
          reject(error);
        } else {
          resolve({ stdout, stderr });
        }
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

/**
 * Polls `probe` until it returns a truthy value and returns that value. A probe that throws
 * counts as "not yet". After `timeout` ms the wait fails, naming `what` and the last answer.
 */
export async function waitFor(probe, { timeout = SHORT, interval = 100, what = 'a condition', context } = {}) {
  const started = Date.now();
  const deadline = started + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) {
        if (process.env.E2E_TRACE) process.stderr.write(`[e2e] ${Date.now() - started} ms: ${what}\n`);
        return value;
      }
      last = value;
    } catch (error) {
      last = error instanceof Error ? error.message : error;
    }
    if (Date.now() >= deadline) {
      const extra = context ? `\n${context()}` : '';
      throw new Error(`gave up waiting for ${what} after ${timeout} ms (last: ${JSON.stringify(last)})${extra}`);
    }
    await delay(interval);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A TCP listener on 127.0.0.1 that counts connections (to prove that none is made). */
export async function startTrap() {
  const trap = { hits: 0 };
  const server = net.createServer((socket) => {
    trap.hits += 1;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  trap.port = server.address().port;
  trap.close = () => new Promise((resolve) => server.close(() => resolve()));
  return trap;
}

/**
 * A chat-completions service on 127.0.0.1 that takes requests and never answers, so the app has
 * a network call in flight for as long as a test wants.
 */
export async function startHangingService() {
  const service = { requests: [] };
  const sockets = new Set();
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      service.requests.push({ method: request.method, url: request.url, headers: request.headers, body });
    });
    service.pending = response; // never answered
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  service.close = () =>
    new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    });
  return service;
}

export function fileMode(file) {
  return fs.statSync(file).mode & 0o777;
}

// ---------------------------------------------------------------------------------------------
// The display

export class Display {
  constructor(dir) {
    this.dir = dir;
    this.processes = [];
  }

  get env() {
    return { ...cleanEnv(), DISPLAY: this.name, HOME: this.dir };
  }

  async start() {
    for (const tool of ['Xvfb', 'openbox', 'trayer', 'xdotool', 'xwininfo', 'xprop', 'xclip', 'xmessage']) {
      if (!which(tool)) throw new Error(`${tool} is missing (scripts/setup.sh installs it)`);
    }
    // A free display number, away from the low numbers people and other tests use. -noreset:
    // without it the server resets when its first client (our probe) leaves, and a client
    // connecting at that moment is refused.
    for (let attempt = 1; ; attempt += 1) {
      const number = 200 + Math.floor(Math.random() * 600);
      if (fs.existsSync(`/tmp/.X${number}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${number}`)) continue;
      const xvfb = start('Xvfb', [`:${number}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', fs.openSync(path.join(this.dir, 'xvfb.log'), 'w')],
      });
      this.name = `:${number}`;
      const up = await waitFor(
        async () => {
          if (xvfb.exitCode !== null || xvfb.signalCode !== null) return 'exited';
          return fs.existsSync(`/tmp/.X11-unix/X${number}`) && (await this.x('xwininfo', ['-root'])) && 'up';
        },
        { what: `Xvfb on ${this.name}` },
      ).catch(() => 'exited');
      if (up === 'up') {
        this.processes.push(xvfb);
        break;
      }
      await stop(xvfb, 1000);
      if (attempt >= 5) throw new Error(`could not start Xvfb (last try ${this.name}), see ${this.dir}/xvfb.log`);
    }

    const log = (name) => fs.openSync(path.join(this.dir, `${name}.log`), 'w');
    const openbox = start('openbox', ['--sm-disable'], { env: this.env, stdio: ['ignore', log('openbox'), log('openbox')] });
    this.processes.push(openbox);
    await waitFor(
      async () => /window id # 0x/.test((await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout),
      { what: 'openbox to manage the display' },
    );
    const trayer = start(
      'trayer',
      ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24', '--SetDockType', 'true'],
      { env: this.env, stdio: ['ignore', log('trayer'), log('trayer')] },
    );
    this.processes.push(trayer);
    await waitFor(async () => /\("panel" "trayer"\)/.test(await this.tree()), { what: 'the trayer tray host' });
    return this;
  }

  async stop() {
    for (const child of this.processes.reverse()) await stop(child, 2000);
    this.processes = [];
  }

  /** Runs an X tool on this display. */
  x(tool, args = [], options = {}) {
    return run(tool, args, { env: this.env, ...options });
  }

  async tree() {
    return (await this.x('xwininfo', ['-root', '-tree'])).stdout;
  }

  async key(...keys) {
    await this.x('xdotool', ['key', '--delay', '60', ...keys]);
  }

  async type(text) {
    await this.x('xdotool', ['type', '--delay', '40', text]);
  }

  async click(x, y, button = 1) {
    // (`mousemove --sync` stalls when the pointer already stands there: poll instead.)
    await this.x('xdotool', ['mousemove', String(x), String(y)]);
    await waitFor(
      async () => (await this.x('xdotool', ['getmouselocation'])).stdout.startsWith(`x:${x} y:${y} `),
      { what: `the pointer to reach ${x},${y}` },
    );
    await this.x('xdotool', ['click', String(button)]);
  }

  /** Ids of the top-level windows titled exactly `title` (mapped or not). */
  async windowsNamed(title, { visible = false } = {}) {
    const args = ['search'];
    if (visible) args.push('--onlyvisible');
    args.push('--name', `^${title}$`);
    try {
      const { stdout } = await this.x('xdotool', args);
      return stdout.split('\n').filter(Boolean).map(Number);
    } catch (error) {
      if (error.code === 1) return []; // xdotool: nothing found
      throw error;
    }
  }

  /** Map state and absolute geometry of a window. */
  async windowInfo(id) {
    const { stdout } = await this.x('xwininfo', ['-id', String(id)]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return {
      viewable: /Map State: IsViewable/.test(stdout),
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
    };
  }

  /** The part of the screen the window manager leaves to windows (_NET_WORKAREA). */
  async workArea() {
    const { stdout } = await this.x('xprop', ['-root', '_NET_WORKAREA']);
    const [x, y, width, height] = stdout.split('=')[1].split(',').map((v) => Number(v.trim()));
    return { x, y, width, height };
  }

  /** The window the window manager calls active, or 0. */
  async activeWindow() {
    try {
      return Number((await this.x('xdotool', ['getactivewindow'])).stdout.trim());
    } catch {
      return 0;
    }
  }

  /** The icons embedded in trayer's panel: [{name, wmClass, x, y, width, height}]. */
  async trayIcons() {
    const lines = (await this.tree()).split('\n');
    const panel = lines.findIndex((line) => /\("panel" "trayer"\)/.test(line));
    if (panel < 0) return [];
    const indent = (line) => line.length - line.trimStart().length;
    const depth = indent(lines[panel]);
    const icons = [];
    for (let i = panel + 1; i < lines.length && indent(lines[i]) > depth; i += 1) {
      const m = /"([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(lines[i]);
      if (m) {
        icons.push({
          name: m[1],
          wmClass: [m[2], m[3]],
          width: Number(m[4]),
          height: Number(m[5]),
          x: Number(m[6]),
          y: Number(m[7]),
        });
      }
    }
    return icons;
  }

  /** Saves a PNG of one window as the X server shows it. */
  async screenshot(id, file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await this.x('import', ['-window', String(id), file], { timeout: LONG });
  }
}

export function which(tool) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** The environment of the test process without what would reach the host's desktop. */
function cleanEnv() {
  const env = { ...process.env };
  for (const key of [
    'DISPLAY',
    'WAYLAND_DISPLAY',
    'DBUS_SESSION_BUS_ADDRESS',
    'XAUTHORITY',
    'XDG_CONFIG_HOME',
    'XDG_DATA_HOME',
    'XDG_RUNTIME_DIR',
    'XDG_SESSION_TYPE',
    'XDG_CURRENT_DESKTOP',
    'QT_QPA_PLATFORM',
    'QTWEBENGINE_REMOTE_DEBUGGING',
    'QTWEBENGINE_CHROMIUM_FLAGS',
    'SHIYE_ALLOW_PAGE_DEBUGGING',
    'SPDLOG_LEVEL',
  ]) {
    delete env[key];
  }
  return env;
}

// ---------------------------------------------------------------------------------------------
// One person's desktop: a display, a home folder, the app and its tools

export class Desktop {
  /** A fresh home folder and a private display. */
  static async create(label) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), `shiye-e2e-${label}-`));
    const desktop = new Desktop(root);
    try {
      await desktop.display.start();
    } catch (error) {
      await desktop.close();
      throw error;
    }
    return desktop;
  }

  constructor(root) {
    this.root = root;
    this.home = path.join(root, 'home');
    this.configHome = path.join(this.home, '.config');
    this.runtimeDir = path.join(root, 'runtime');
    fs.mkdirSync(this.home, { recursive: true });
    fs.mkdirSync(this.runtimeDir, { mode: 0o700 });
    fs.chmodSync(this.runtimeDir, 0o700);
    this.display = new Display(root);
    // The "system browser" of this desktop only writes down the links it is given, so a link
    // handed out by the app is seen by the tests and never fetched.
    this.browserScript = path.join(root, 'browser.sh');
    this.browserLog = path.join(root, 'browser.log');
    fs.writeFileSync(this.browserScript, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${this.browserLog}'\n`, { mode: 0o755 });
    // ... and it is this user's default web browser, so xdg-open picks it before any installed one.
    const applications = path.join(this.home, '.local/share/applications');
    fs.mkdirSync(applications, { recursive: true });
    fs.writeFileSync(
      path.join(applications, 'shiye-e2e-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${this.browserScript} %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
    );
    fs.mkdirSync(this.configHome, { recursive: true });
    fs.writeFileSync(
      path.join(this.configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=shiye-e2e-browser.desktop\n' +
        'x-scheme-handler/https=shiye-e2e-browser.desktop\n',
    );
    this.apps = [];
    this.helpers = [];
    this.launches = 0;
  }

  get dataDir() {
    return path.join(this.configHome, DATA_DIR_NAME);
  }

  get env() {
    return {
      ...this.display.env,
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_RUNTIME_DIR: this.runtimeDir,
      QT_QPA_PLATFORM: 'xcb',
      QTWEBENGINE_DISABLE_SANDBOX: '1', // the tests run as root
      BROWSER: this.browserScript,
    };
  }

  /** The links the app handed to the system browser, in order. */
  browserLinks() {
    return fs.existsSync(this.browserLog) ? fs.readFileSync(this.browserLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** `shiye-cli call COMMAND ARGS` on this home folder; resolves with the parsed result. */
  async cli(command, args = {}) {
    const { stdout } = await run(SHIYE_CLI, ['call', command, JSON.stringify(args)], {
      env: this.env,
      timeout: LONG,
    });
    return JSON.parse(stdout);
  }

  /** Every entry of the journal, newest first. */
  async entries() {
    const page = await this.cli('list_entries_filtered', { limit: 1000 });
    return page.entries;
  }

  /**
   * Starts `shiye` with `args`; resolves once the process runs (not yet once it is ready). `env`
   * adds to or (with undefined values) removes from this desktop's environment.
   */
  async launch({ env = {}, args = [] } = {}) {
    this.launches += 1;
    const app = new AppProcess(this, this.launches);
    await app.start(env, args);
    this.apps.push(app);
    return app;
  }

  /** Owns the clipboard with `text`; with `hint`, also offers the password manager's mark. */
  async copy(text, hint) {
    if (hint === undefined) {
      // In the foreground (-quiet), so it is ours to end; it serves until someone copies again.
      const xclip = start('xclip', ['-quiet', '-selection', 'clipboard', '-i'], {
        env: this.env,
        stdio: ['pipe', 'ignore', 'ignore'],
      });
      this.helpers.push(xclip);
      xclip.stdin.end(text);
      await waitFor(
        async () => (await this.display.x('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 })).stdout === text,
        { what: 'xclip to hold the clipboard' },
      );
      return;
    }
    const owner = start(await clipOwnerBinary(this.root), hint ? [text, hint] : [text], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.helpers.push(owner);
    let out = '';
    owner.stdout.on('data', (chunk) => {
      out += chunk;
    });
    await waitFor(() => out.includes('ready'), { what: 'the clipboard owner to take the clipboard' });
  }

  /**
   * Owns the clipboard with the image in `file` offered as `mime`, as a screenshot tool does;
   * resolves once another client can read it. Ended by the next copy or at the end.
   */
  async copyImage(file, mime = 'image/png') {
    const xclip = start('xclip', ['-quiet', '-selection', 'clipboard', '-t', mime, '-i', file], {
      env: this.env,
      stdio: ['ignore', 'ignore', 'ignore'],
    });
    this.helpers.push(xclip);
    await waitFor(
      async () =>
        (await this.display.x('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { timeout: 5000 })).stdout
          .split('\n')
          .includes(mime),
      { what: `xclip to hold the clipboard with ${mime}` },
    );
  }

  /** What the clipboard holds as `mime`, as bytes (a Buffer). */
  pasted(mime) {
    return new Promise((resolve, reject) => {
      execFile(
        'xclip',
        ['-o', '-selection', 'clipboard', '-t', mime],
        { env: this.env, timeout: SHORT, killSignal: 'SIGKILL', maxBuffer: 64 * 1024 * 1024, encoding: 'buffer' },
        (error, stdout) => (error ? reject(error) : resolve(stdout)),
      );
    });
  }

  /** Another application's window (xmessage), clicked so that it has the keyboard. */
  async otherApp(title = 'other-app') {
    const other = start('xmessage', ['-geometry', '420x160+40+480', '-title', title, '另一个程序'], {
      env: this.env,
      stdio: 'ignore',
    });
    this.helpers.push(other);
    const id = await waitFor(async () => (await this.display.windowsNamed(title, { visible: true }))[0], {
      what: `the ${title} window`,
    });
    const info = await this.display.windowInfo(id);
    await this.display.click(info.x + 20, info.y + 20);
    await waitFor(async () => (await this.display.activeWindow()) === id, { what: `${title} to be active` });
    return { id, close: () => stop(other, 1000) };
  }

  async close() {
    for (const app of this.apps) await app.close();
    for (const helper of this.helpers) await stop(helper, 500);
    await this.display.stop();
    if (!process.env.E2E_KEEP) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

let clipOwnerPath;
/** Builds the clipboard owner (lib/clip_owner.c, plain Xlib) once per test process. */
async function clipOwnerBinary(dir) {
  if (clipOwnerPath && fs.existsSync(clipOwnerPath)) return clipOwnerPath;
  const out = path.join(dir, 'clip_owner');
  await run('cc', ['-O1', '-o', out, path.join(here, 'clip_owner.c'), '-lX11'], { timeout: LONG });
  clipOwnerPath = out;
  return out;
}

// ---------------------------------------------------------------------------------------------
// The app

export class AppProcess {
  constructor(desktop, number) {
    this.desktop = desktop;
    this.display = desktop.display;
    this.number = number;
    this.logFile = path.join(desktop.root, `shiye-${number}.log`);
    this.logText = '';
    this.browser = null;
    this.pageHandle = null;
    this.dialogs = [];
  }

  async start(extraEnv = {}, args = []) {
    this.port = await freePort();
    // The app honours the debugging port only with its own opt-in beside Qt's variable.
    const env = {
      ...this.desktop.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
      SHIYE_ALLOW_PAGE_DEBUGGING: '1',
    };
    for (const [key, value] of Object.entries(extraEnv)) {
      if (value === undefined) delete env[key];
      else env[key] = value;
    }
    const out = fs.openSync(this.logFile, 'w');
    this.child = start(SHIYE_BIN, args, { env, stdio: ['ignore', out, 'pipe'] });
    this.child.stderr.on('data', (chunk) => {
      this.logText += chunk.toString();
      fs.appendFileSync(this.logFile, chunk);
    });
    this.exited = this.child.exited;
  }

  get alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  log() {
    return this.logText;
  }

  /** The last lines of the app's log, for failure messages. */
  logTail(lines = 25) {
    return `--- shiye log (${this.logFile}) ---\n${this.logText.split('\n').slice(-lines).join('\n')}`;
  }

  wait(probe, options = {}) {
    return waitFor(probe, { context: () => this.logTail(), ...options });
  }

  /** Up to the moment the tray icon sits in trayer's panel: start-up is over. */
  async waitUntilReady() {
    await this.wait(() => this.log().includes('托盘已就绪'), { timeout: LONG, what: 'the "托盘已就绪" log line' });
    return this.wait(async () => (await this.display.trayIcons()).find(isShiyeIcon), {
      timeout: LONG,
      what: 'the tray icon in trayer',
    });
  }

  async trayIcon() {
    return (await this.display.trayIcons()).find(isShiyeIcon);
  }

  /** The main window's X id, once the window exists. */
  async windowId() {
    return this.wait(async () => (await this.display.windowsNamed(APP_TITLE))[0], {
      timeout: LONG,
      what: 'the main window to exist',
    });
  }

  async isWindowVisible() {
    return (await this.display.windowsNamed(APP_TITLE, { visible: true })).length > 0;
  }

  /**
   * The main window on screen, with nothing of the app above it: on a show while the window's
   * process was not running, the stand-in the tray put up at once has gone.
   */
  async waitWindowVisible(what = 'the main window to be shown', timeout = LONG) {
    return this.wait(
      async () =>
        (await this.display.windowsNamed(STAND_IN_TITLE, { visible: true })).length === 0 &&
        (await this.display.windowsNamed(APP_TITLE, { visible: true }))[0],
      { timeout, what },
    );
  }

  async waitWindowHidden(what = 'the main window to be hidden') {
    const id = await this.windowId();
    await this.wait(async () => !(await this.display.windowInfo(id)).viewable, { what });
  }

  /** Waits until the window manager has made the main window the active one. */
  async waitWindowActive(what = 'the main window to be the active window') {
    const id = await this.windowId();
    await this.wait(async () => (await this.display.activeWindow()) === id, { what });
  }

  /**
   * The page in the window (attached over the remote debugging port once the window exists).
   * The window process ends when the window stays hidden, and a later show starts another:
   * a connection to an ended one is dropped and the new one attached.
   */
  async page() {
    if (this.browser && !this.browser.isConnected()) await this.disconnect();
    if (this.pageHandle && !this.pageHandle.isClosed()) return this.pageHandle;
    const browserURL = `http://127.0.0.1:${this.port}`;
    await this.wait(async () => (await fetch(`${browserURL}/json/version`)).ok, {
      timeout: LONG,
      what: 'the web engine to listen for debugging (it exists only after the first show)',
    });
    if (!this.browser) this.browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    const page = await this.wait(
      async () => (await this.browser.pages()).find((p) => p.url().startsWith('shiye://app/')),
      { timeout: LONG, what: 'the page shiye://app/ in the web engine' },
    );
    page.on('dialog', (dialog) => {
      this.dialogs.push(dialog.message());
      dialog.dismiss().catch(() => undefined);
    });
    await this.wait(() => page.evaluate(() => Boolean(document.querySelector('.frame .header'))), {
      timeout: LONG,
      what: 'the page frame to be mounted',
    });
    this.pageHandle = page;
    return page;
  }

  /** Evaluates `fn` in the page until it returns a truthy value. */
  async pageWait(fn, arg, what, timeout = SHORT) {
    const page = await this.page();
    return this.wait(() => page.evaluate(fn, arg), { timeout, what });
  }

  /** The state of the frame as a person sees it. */
  async frameState() {
    const page = await this.page();
    return page.evaluate(() => {
      const frame = document.querySelector('.frame');
      const view = document.querySelector('.content .view');
      return {
        mode: frame?.classList.contains('mode-compact') ? 'compact' : frame?.classList.contains('mode-full') ? 'full' : null,
        view: view ? [...view.classList].find((c) => c.startsWith('view-'))?.slice(5) ?? null : null,
        focused: document.activeElement?.id ?? null,
        pageHasFocus: document.hasFocus(),
        theme: document.documentElement.dataset.theme ?? null,
        alert: document.querySelector('.alert-card')
          ? {
              heading: document.querySelector('.alert-heading')?.textContent ?? null,
              title: document.querySelector('.alert-title')?.textContent ?? null,
              note: document.querySelector('.alert-note')?.textContent ?? null,
              more: document.querySelector('.alert-more')?.textContent ?? null,
            }
          : null,
        url: location.href,
      };
    });
  }

  /** Waits until the frame state satisfies `check`. */
  async waitFrame(check, what, timeout = SHORT) {
    let last;
    try {
      return await this.wait(
        async () => {
          last = await this.frameState();
          return check(last) ? last : null;
        },
        { timeout, what },
      );
    } catch (error) {
      error.message += `\nlast frame state: ${JSON.stringify(last)}`;
      throw error;
    }
  }

  /**
   * Opens the tray menu with the secondary button and chooses `label` by keyboard; for a row
   * with a submenu, then `item` of that submenu.
   */
  async trayMenu(label, item) {
    const index = TRAY_ROWS.indexOf(TRAY_ROW_WHILE_PAUSED[label] ?? label);
    if (index < 0) throw new Error(`no tray row ${label}`);
    const subIndex = item === undefined ? -1 : (TRAY_SUBMENUS[label] ?? []).indexOf(item);
    if (item !== undefined && subIndex < 0) throw new Error(`no row ${item} under ${label}`);
    const icon = await this.wait(() => this.trayIcon(), { what: 'the tray icon' });
    const before = await this.menuWindows();
    // Qt's XEmbed tray icon now and then drops a right click that comes soon after its menu
    // closed (seen with builds of every age, never with a second click): click again then.
    const opened = async () => (await this.menuWindows()).length > before.length;
    for (let attempt = 1; ; attempt++) {
      await this.display.click(icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2), 3);
      try {
        await waitFor(opened, { timeout: attempt < 3 ? 5000 : SHORT, what: 'the tray menu to open' });
        break;
      } catch (error) {
        if (attempt >= 3) throw new Error(`${error.message}\n${this.logTail()}`);
      }
    }
    const down = (n) => Array(n).fill('Down');
    // Right opens a submenu with its first row chosen.
    const keys = item === undefined ? [...down(index + 1), 'Return'] : [...down(index + 1), 'Right', ...down(subIndex), 'Return'];
    await this.display.key(...keys);
    await this.wait(async () => (await this.menuWindows()).length === before.length, {
      what: 'the tray menu to close',
    });
  }

  /** Left click on the tray icon. */
  async trayClick() {
    const icon = await this.wait(() => this.trayIcon(), { what: 'the tray icon' });
    await this.display.click(icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2), 1);
  }

  /** Visible windows of the app other than the main window and the tray icon (menus). */
  async menuWindows() {
    let ids;
    try {
      ids = (await this.display.x('xdotool', ['search', '--onlyvisible', '--class', '^Shiye$'])).stdout
        .split('\n')
        .filter(Boolean)
        .map(Number);
    } catch (error) {
      if (error.code === 1) return [];
      throw error;
    }
    // The window and the stand-in shown before it are no menus; the stand-in may still be on
    // screen when a menu opens at start-up and gone when it closes.
    const main = [
      ...(await this.display.windowsNamed(APP_TITLE)),
      ...(await this.display.windowsNamed(STAND_IN_TITLE)),
    ];
    const menus = [];
    for (const id of ids) {
      if (main.includes(id)) continue;
      const info = await this.display.windowInfo(id).catch(() => null);
      if (info && info.viewable && info.height > 60 && info.y >= 0) menus.push(id);
    }
    return menus;
  }

  /** Clicks `selector` with the real pointer once it is on the page, scrolled into sight. */
  async click(selector) {
    const page = await this.page();
    await this.wait(
      () =>
        page.evaluate((sel) => {
          const el = document.querySelector(sel);
          if (!el) return false;
          el.scrollIntoView({ block: 'nearest' });
          return true;
        }, selector),
      { what: `the element ${selector}` },
    );
    await this.clickElement(selector);
  }

  /** The text of the element matched by `selector`, or null. */
  async text(selector) {
    const page = await this.page();
    return page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);
  }

  /** Clicks the centre of the element matched by `selector` with the real pointer. */
  async clickElement(selector) {
    const page = await this.page();
    const rect = await this.wait(
      () =>
        page.evaluate((sel) => {
          const el = document.querySelector(sel);
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2, dpr: window.devicePixelRatio };
        }, selector),
      { what: `the element ${selector}` },
    );
    const win = await this.display.windowInfo(await this.windowId());
    await this.display.click(Math.round(win.x + rect.x * rect.dpr), Math.round(win.y + rect.y * rect.dpr), 1);
  }

  /** A PNG of the window as the X server shows it (ImageMagick), else of the page in it. */
  async screenshot(name) {
    const file = path.join(IMAGES_DIR, name);
    if (which('import')) {
      await this.display.screenshot(await this.windowId(), file);
    } else {
      fs.mkdirSync(IMAGES_DIR, { recursive: true });
      await (await this.page()).screenshot({ path: file });
    }
    return file;
  }

  /** Ends the app through its tray menu; resolves with the exit status. */
  async quitFromTray() {
    await this.disconnect();
    await this.trayMenu('退出');
    const result = await within(this.exited, LONG);
    if (result === null) throw new Error(`shiye did not exit within ${LONG} ms of "退出"\n${this.logTail()}`);
    return result;
  }

  async disconnect() {
    if (this.browser) {
      if (this.browser.isConnected()) this.browser.disconnect();
      this.browser = null;
      this.pageHandle = null;
    }
  }

  async close() {
    await this.disconnect();
    await stop(this.child, 3000);
  }
}

function isShiyeIcon(icon) {
  return icon.wmClass[1] === 'Shiye';
}

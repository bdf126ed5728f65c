// Two real Syncthing instances on 127.0.0.1 sharing one folder: the engine that carries the
// sync folder between machines, run as the tests' transport.
//
// Each instance has its own home (keys, configuration, index database) made by `syncthing
// generate`. Before the first start the test writes the options that decide what the instance
// talks to into its config.xml: it listens on 127.0.0.1 only, finds no one (no global or local
// discovery, no relays, no NAT traversal), reports nothing (usage and crash reports) and never
// upgrades; so not even the first second of a run reaches beyond this machine. Everything else
// goes through the REST API with the generated key: the options are read back and checked, each
// instance is told the other's device id and explicit address, and the one shared folder is
// added with the filesystem watcher on. Every wait polls a REST state (connection, folder idle,
// completion) with a generous deadline; on failure the message carries both instances' logs.

import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { delay, freePort, helperGroup, run, waitFor } from '../../e2e/lib/harness.js';

export const FOLDER_ID = 'shiye-sync-test';
// The watcher reports a change after this many seconds; a full rescan runs at this interval in
// case a change escapes the watcher.
export const WATCHER_DELAY_S = 1;
export const RESCAN_INTERVAL_S = 30;

export const SYNC_WAIT = 60_000; // for a change to cross from one folder to the other
const START_WAIT = 60_000;

// The options written before the first start, and read back through the REST API afterwards.
function networkOptions(listenPort) {
  return {
    listenAddress: `tcp://127.0.0.1:${listenPort}`,
    globalAnnounceEnabled: false,
    localAnnounceEnabled: false,
    relaysEnabled: false,
    natEnabled: false,
    urAccepted: -1, // usage reporting declined
    autoUpgradeIntervalH: 0,
    crashReportingEnabled: false,
    startBrowser: false,
    // A refused first dial (the other side did not know this device yet) is retried soon.
    reconnectionIntervalS: 5, // Syncthing's least
  };
}

/** The options as the REST API names them (listenAddresses is a list there). */
function restOptions(listenPort) {
  const { listenAddress, ...rest } = networkOptions(listenPort);
  return { listenAddresses: [listenAddress], ...rest };
}

/**
 * Sets the GUI's address and key and each option's element in a generated config.xml; every
 * element must be there exactly once.
 */
function writeConfig(configFile, gui, options) {
  let xml = fs.readFileSync(configFile, 'utf8');
  const guiBlock = /<gui [^>]*>[\s\S]*?<\/gui>/;
  if (!guiBlock.test(xml)) throw new Error(`${configFile}: no <gui> element`);
  xml = xml.replace(guiBlock, (block) =>
    block
      .replace(/<address>[^<]*<\/address>/, `<address>${gui.address}</address>`)
      .replace(/<apikey>[^<]*<\/apikey>/, `<apikey>${gui.apiKey}</apikey>`),
  );
  for (const [name, value] of Object.entries(options)) {
    const element = new RegExp(`<${name}>[^<]*</${name}>`, 'g');
    const found = xml.match(element)?.length ?? 0;
    if (found !== 1) throw new Error(`${configFile}: expected one <${name}> element, found ${found}`);
    xml = xml.replace(element, `<${name}>${value}</${name}>`);
  }
  fs.writeFileSync(configFile, xml, { mode: 0o600 });
}

export class Syncthing {
  constructor(root, name) {
    this.name = name;
    this.home = path.join(root, `syncthing-${name}`);
    this.folder = path.join(root, `folder-${name}`);
    this.logFile = path.join(root, `syncthing-${name}.log`);
    this.apiKey = randomBytes(24).toString('hex');
    this.helpers = helperGroup();
  }

  get env() {
    return { ...process.env, HOME: this.home, STNODEFAULTFOLDER: '1', STNOUPGRADE: '1', STNORESTART: '1' };
  }

  /** Keys and configuration of a new device; its id. */
  async generate() {
    fs.mkdirSync(this.folder, { recursive: true });
    await run('syncthing', ['generate', `--home=${this.home}`, '--no-default-folder', '--skip-port-probing'], {
      env: this.env,
    });
    this.deviceId = (
      await run('syncthing', ['serve', `--home=${this.home}`, '--device-id'], { env: this.env })
    ).stdout.trim();
    if (!/^[A-Z2-7]{7}(-[A-Z2-7]{7}){7}$/.test(this.deviceId)) {
      throw new Error(`syncthing ${this.name}: not a device id: ${JSON.stringify(this.deviceId)}`);
    }
    this.guiPort = await freePort();
    this.listenPort = await freePort();
    writeConfig(
      path.join(this.home, 'config.xml'),
      { address: `127.0.0.1:${this.guiPort}`, apiKey: this.apiKey },
      networkOptions(this.listenPort),
    );
    return this.deviceId;
  }

  async start() {
    this.child = this.helpers.start(
      'syncthing',
      [
        'serve',
        `--home=${this.home}`,
        `--gui-address=http://127.0.0.1:${this.guiPort}`,
        `--gui-apikey=${this.apiKey}`,
        '--no-browser',
        '--no-restart',
        '--no-upgrade',
        '--logflags=3',
        `--logfile=${this.logFile}`,
      ],
      this.env,
    );
    await waitFor(
      async () => {
        if (this.child.exitCode !== null) throw new Error(`exited with status ${this.child.exitCode}`);
        return (await this.rest('GET', '/rest/system/ping')).ping === 'pong';
      },
      { timeout: START_WAIT, what: `syncthing ${this.name}'s REST API on 127.0.0.1:${this.guiPort}`, context: () => this.logTail() },
    );
    const status = await this.rest('GET', '/rest/system/status');
    if (status.myID !== this.deviceId) throw new Error(`syncthing ${this.name} runs as ${status.myID}, not ${this.deviceId}`);
  }

  /** One REST call with the API key; the parsed reply (null when empty). */
  async rest(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${this.guiPort}${route}`, {
      method,
      headers: { 'X-API-Key': this.apiKey, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`syncthing ${this.name}: ${method} ${route}: ${response.status} ${text.trim()}`);
    return text ? JSON.parse(text) : null;
  }

  /** Checks that the options written before the start are the ones in force. */
  async checkOptions() {
    const options = await this.rest('GET', '/rest/config/options');
    for (const [key, want] of Object.entries(restOptions(this.listenPort))) {
      if (JSON.stringify(options[key]) !== JSON.stringify(want)) {
        throw new Error(`syncthing ${this.name}: option ${key} is ${JSON.stringify(options[key])}, expected ${JSON.stringify(want)}`);
      }
    }
    const system = await this.rest('GET', '/rest/system/status');
    const listeners = Object.keys(system.connectionServiceStatus ?? {});
    if (listeners.length !== 1 || listeners[0] !== `tcp://127.0.0.1:${this.listenPort}`) {
      throw new Error(`syncthing ${this.name}: listens on ${JSON.stringify(listeners)}`);
    }
    if (system.discoveryEnabled) throw new Error(`syncthing ${this.name}: discovery is on`);
  }

  async addDevice(other) {
    await this.rest('POST', '/rest/config/devices', {
      deviceID: other.deviceId,
      name: other.name,
      addresses: [`tcp://127.0.0.1:${other.listenPort}`],
      autoAcceptFolders: false,
    });
  }

  async addFolder(devices) {
    await this.rest('POST', '/rest/config/folders', {
      id: FOLDER_ID,
      label: FOLDER_ID,
      path: this.folder,
      type: 'sendreceive',
      devices: devices.map((device) => ({ deviceID: device.deviceId })),
      fsWatcherEnabled: true,
      fsWatcherDelayS: WATCHER_DELAY_S,
      rescanIntervalS: RESCAN_INTERVAL_S,
    });
  }

  async connectedTo(other) {
    const { connections } = await this.rest('GET', '/rest/system/connections');
    return connections[other.deviceId]?.connected === true;
  }

  async folderStatus() {
    return this.rest('GET', `/rest/db/status?folder=${FOLDER_ID}`);
  }

  /** What this instance knows of `other`'s copy of the folder. */
  async completion(other) {
    return this.rest('GET', `/rest/db/completion?folder=${FOLDER_ID}&device=${other.deviceId}`);
  }

  logText() {
    return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : this.child?.out ?? '';
  }

  logTail(lines = 40) {
    return `--- syncthing ${this.name} log (${this.logFile}) ---\n${this.logText().split('\n').slice(-lines).join('\n')}`;
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      // The polite way first; the helper group's SIGTERM and SIGKILL follow if it lingers.
      await this.rest('POST', '/rest/system/shutdown').catch(() => undefined);
      await Promise.race([this.child.exited, delay(5000)]);
    }
    await this.helpers.stop();
  }
}

/**
 * Two instances, "a" and "b", each knowing the other, sharing one folder; up, connected and
 * idle when `start` resolves. `close` stops both and removes the temporary folder.
 */
export class SyncthingPair {
  static async start(label = 'pair') {
    if (!(await run('sh', ['-c', 'command -v syncthing']).catch(() => null))) {
      throw new Error('syncthing is missing (scripts/setup.sh installs it)');
    }
    const root = fs.mkdtempSync(path.join(os.tmpdir(), `shiye-sync-${label}-`));
    const pair = new SyncthingPair(root);
    try {
      await pair.setUp();
    } catch (error) {
      if (!error.message.includes('--- syncthing ')) error.message += `\n${pair.logs()}`;
      await pair.close();
      throw error;
    }
    return pair;
  }

  constructor(root) {
    this.root = root;
    this.a = new Syncthing(root, 'a');
    this.b = new Syncthing(root, 'b');
  }

  get both() {
    return [this.a, this.b];
  }

  async setUp() {
    for (const st of this.both) await st.generate();
    for (const st of this.both) await st.start();
    for (const st of this.both) await st.checkOptions();
    await this.a.addDevice(this.b);
    await this.b.addDevice(this.a);
    for (const st of this.both) await st.addFolder(this.both);
    await this.wait(async () => (await this.a.connectedTo(this.b)) && (await this.b.connectedTo(this.a)), 'the two instances to connect');
    for (const st of this.both) {
      if (!fs.existsSync(path.join(st.folder, '.stfolder'))) throw new Error(`syncthing ${st.name}: no folder marker in ${st.folder}`);
    }
    await this.settled();
    for (const st of this.both) {
      const status = await st.folderStatus();
      // Without a working watcher changes would cross only at the rescan interval.
      if (status.watchError) throw new Error(`syncthing ${st.name}: the folder watcher failed: ${status.watchError}`);
    }
  }

  /** Polls `probe` until truthy, failing with both logs after `timeout` ms. */
  wait(probe, what, timeout = SYNC_WAIT) {
    return waitFor(probe, { timeout, interval: 200, what, context: () => this.logs() });
  }

  /**
   * Both instances idle (no scan, no pull), each holding the whole folder as both see it, and
   * each knowing the other's copy is complete.
   */
  async settled(what = 'both folders to be idle and complete') {
    const counts = (s) => [s.globalFiles, s.globalDirectories, s.globalBytes, s.globalDeleted];
    await this.wait(async () => {
      const statuses = [];
      for (const [self, other] of [[this.a, this.b], [this.b, this.a]]) {
        const status = await self.folderStatus();
        if (status.state !== 'idle' || status.needTotalItems !== 0) return false;
        if (status.localFiles !== status.globalFiles || status.localBytes !== status.globalBytes) return false;
        const completion = await self.completion(other);
        if (completion.completion !== 100 || completion.needItems !== 0) return false;
        statuses.push(status);
      }
      return JSON.stringify(counts(statuses[0])) === JSON.stringify(counts(statuses[1]));
    }, what);
  }

  logs() {
    return this.both.map((st) => st.logTail()).join('\n');
  }

  async close() {
    for (const st of this.both) await st.stop();
    if (!process.env.E2E_KEEP) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

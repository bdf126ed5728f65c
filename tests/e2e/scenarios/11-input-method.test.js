// Text composed through an input method while the page starts: IBus (with m17n's latn-post
// engine, which composes a letter and the accent typed after it: e then ' gives é) runs on a
// private session bus, and the app uses it through Qt's IBus input context. What is composed in
// the stand-in reaches the page's search field as committed text, also when the input method
// keeps its last letter composed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Desktop, IMAGES_DIR, LONG, STAND_IN_TITLE, helperGroup, run, waitFor, which } from '../lib/harness.js';

const HOTKEY = 'ctrl+alt+space';
const ENGINE = 'm17n:t:latn-post';
const skip = !which('ibus-daemon') && 'ibus-daemon is missing (scripts/setup.sh installs it)';

let desktop;
let app;
let busEnv;
const helpers = helperGroup();

const releases = () => app.log().split('窗口进程已结束').length - 1;

before(async () => {
  if (skip) return;
  desktop = await Desktop.create('input-method');
  // A session bus that starts no service on demand: the desktop portal would otherwise come up
  // for IBus and mount its document store in the runtime folder.
  const address = `unix:path=${path.join(desktop.root, 'bus')}`;
  const config = path.join(desktop.root, 'bus.conf');
  fs.writeFileSync(
    config,
    `<busconfig><type>session</type><listen>${address}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>',
  );
  const bus = helpers.start('dbus-daemon', ['--nofork', `--config-file=${config}`, '--print-address=1'], desktop.env);
  await waitFor(() => bus.out.includes('unix:path='), { what: 'the private session bus' });
  busEnv = { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: address };
  const ibus = helpers.start('ibus-daemon', ['--panel=disable', '--replace'], busEnv);
  // `ibus engine NAME` exits with 1 even when it set the engine (IBus 1.5.27): ask which is set.
  let said = '';
  const engineSet = async () => {
    await run('ibus', ['engine', ENGINE], { env: busEnv }).catch(() => undefined);
    said = await run('ibus', ['engine'], { env: busEnv }).then(
      (r) => r.stdout.trim(),
      (error) => error.message,
    );
    return said === ENGINE;
  };
  await waitFor(engineSet, {
    timeout: LONG,
    what: `IBus to take the engine ${ENGINE}`,
    context: () => `${said}\n${ibus.out}`,
  });
  await desktop.cli('get_settings'); // not a first run: the app starts in the tray
  await desktop.cli('add_entry', { content: 'une tasse de thé vert' });
  app = await desktop.launch({
    env: {
      DBUS_SESSION_BUS_ADDRESS: address,
      QT_IM_MODULE: 'ibus',
      SHIYE_WINDOW_RELEASE_SECONDS: '2',
    },
  });
  await app.waitUntilReady();
  // A first show and its release: the next show is a cold one, through the stand-in.
  await desktop.display.key(HOTKEY);
  await app.waitWindowVisible();
  await app.waitFrame((s) => s.view === 'search', 'the page to be up');
  await desktop.display.key('Escape');
  await app.waitWindowHidden();
  await app.wait(() => releases() > 0, { timeout: LONG, what: 'the window process to be let go' });
  await app.disconnect();
});

after(async () => {
  await desktop?.close();
  await helpers.stop();
});

test('a word composed through IBus in the stand-in lands in the search field, with its results', { skip }, async () => {
  await desktop.display.key(HOTKEY);
  await app.wait(async () => (await desktop.display.windowsNamed(STAND_IN_TITLE, { visible: true })).length > 0, {
    what: 'the stand-in',
  });
  // Every letter of the word is one the engine composes (t, h, e): a letter it passes through
  // (f, m, p…) can overtake the one it commits just before, in any Qt field, as Qt's IBus
  // context and IBus answer separately. latn-post keeps the é composed, waiting for a key that
  // could change it: the stand-in commits it once the input method has been still a moment.
  await desktop.display.type("the'");
  const [id] = await desktop.display.windowsNamed(STAND_IN_TITLE, { visible: true });
  if (id !== undefined) {
    await desktop.display.screenshot(id, path.join(IMAGES_DIR, 'stand-in-input-method.png')).catch(() => undefined);
  }
  await app.waitWindowVisible('the real window after the stand-in');
  let last = null;
  await app.pageWait(
    () => document.querySelector('#search-input')?.value === 'thé' && document.querySelectorAll('.result-item').length > 0,
    undefined,
    'the composed word and its results',
  ).catch(async (error) => {
    const page = await app.page();
    last = await page.evaluate(() => document.querySelector('#search-input')?.value);
    throw new Error(`${error.message}\nfield: ${JSON.stringify(last)}`);
  });
  assert.match(app.log(), /替身窗口把输入交给页面（3 个字符）/);
});

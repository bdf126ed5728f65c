import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridgeTransport } from '../src/api/bridge';
import type { Settings, WindowState } from '../src/api/types';
import { createAppContext } from '../src/shell/createApp';
import type { KeepHookHost } from '../src/shell/keepHook';
import { moreAlertsText } from '../src/state/alerts';
import { readKeptFrame } from '../src/state/keptFrame';
import { FakeBridge, flush } from './fakeBridge';
import { FakeColorScheme, FakeRoot } from './fakePage';

interface Options {
  settings?: Partial<Settings>;
  settingsError?: string;
  windowState?: WindowState;
  windowStateError?: string;
  systemDark?: boolean;
}

function setUp(options: Options = {}) {
  const bridge = new FakeBridge();
  bridge.commands.set('get_settings', () => {
    if (options.settingsError) throw options.settingsError;
    return { theme: 'light', ...options.settings };
  });
  bridge.commands.set('get_window_state', () => {
    if (options.windowStateError) throw options.windowStateError;
    return options.windowState ?? {};
  });
  bridge.commands.set('save_window_state', () => null);
  const root = new FakeRoot();
  const scheme = new FakeColorScheme(options.systemDark ?? false);
  const keys = document.createElement('div');
  const context = createAppContext(createBridgeTransport(bridge), { root, colorScheme: scheme, keys });
  const press = (key: string, init: KeyboardEventInit = {}) => keys.dispatchEvent(new KeyboardEvent('keydown', { key, ...init }));
  return { bridge, root, scheme, keys, press, ...context };
}

async function started(options: Options = {}) {
  const t = setUp(options);
  await t.frame.start();
  await flush();
  t.bridge.calls.length = 0;
  return t;
}

const alert = (n: number) => ({ heading: '任务提醒', title: `提醒 ${n}`, note: n === 1 ? '第一行\n第二行' : '' });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('loads settings and window state, applies the theme, then listens and calls ready()', async () => {
    const t = setUp({ settings: { theme: 'light' }, windowState: { fullWidth: 2000, fullHeight: 1300 } });
    expect(t.root.theme).toBe('dark');
    await t.frame.start();

    expect(t.bridge.commandCalls().map((c) => c.name)).toEqual(['get_settings', 'get_window_state']);
    expect(t.state.settings).toMatchObject({ theme: 'light' });
    expect(t.root.theme).toBe('light');
    expect(t.state.windowState).toEqual({ fullWidth: 2000, fullHeight: 1300 });
    expect(t.state.toast).toBeNull();
    expect(t.scheme.listenerCount).toBe(1);
    await flush();
    expect(t.bridge.readyCount).toBe(1);
  });

  it('handles the events the shell held back, once the window state is known', async () => {
    const t = setUp({ windowState: { fullWidth: 2000, fullHeight: 1300, x: 3, y: 4 } });
    t.bridge.holdUntilReady('show-reminders');
    t.bridge.holdUntilReady('app-alert', alert(1));
    await t.frame.start();
    await flush();
    await t.frame.settled();
    expect(t.state).toMatchObject({ compact: false, view: 'browse', pendingReminders: true, alerts: [alert(1)] });
    expect(t.bridge.actions()).toEqual(['setSize {"width":2000,"height":1300,"unit":"physical"}', 'setPosition {"x":3,"y":4}']);
  });

  it('on failures: dark theme, the toast with the error text, and an empty window state', async () => {
    const t = setUp({ settingsError: '设置文件无法解析', windowStateError: 'io error', windowState: { x: 1, y: 1 } });
    await t.frame.start();
    expect(t.root.theme).toBe('dark');
    expect(t.state.settings).toBeNull();
    expect(t.state.toast).toBe('读取设置失败：设置文件无法解析');
    expect(t.state.windowState).toEqual({});
  });

  it('subscribes to nothing when the page is torn down during start-up', async () => {
    const t = setUp();
    t.bridge.autoReply = false;
    const starting = t.frame.start();
    await flush();
    t.frame.stop();
    t.bridge.answer(t.bridge.calls[0]!);
    await starting;
    await flush();
    expect(t.bridge.commandCalls('get_window_state')).toHaveLength(0);
    expect(t.bridge.readyCount).toBe(0);
    expect(t.scheme.listenerCount).toBe(0);
  });

  it('a "system" theme follows the system preference without a restart', async () => {
    const t = await started({ settings: { theme: 'system' }, systemDark: true });
    expect(t.root.theme).toBe('dark');
    t.scheme.change(false);
    expect(t.root.theme).toBe('light');
    t.frame.applyTheme('dark');
    t.scheme.change(true);
    t.scheme.change(false);
    expect(t.root.theme).toBe('dark');
  });
});

describe('core events', () => {
  const full = ['setSize {"width":1080,"height":720,"unit":"logical"}', 'center'];
  const compact = ['setSize {"width":760,"height":560,"unit":"logical"}', 'center'];
  it.each([
    ['show-settings', true, { compact: false, view: 'settings', pendingReminders: false }, full],
    ['show-summary', true, { compact: false, view: 'browse', pendingReminders: false }, full],
    ['show-reminders', true, { compact: false, view: 'browse', pendingReminders: true }, full],
    ['show-about', true, { compact: false, view: 'about', pendingReminders: false }, full],
    ['focus-search', false, { compact: true, view: 'search', pendingReminders: false, focusSearchRequests: 1 }, compact],
    ['reminder-fired', true, { compact: true, view: 'search', pendingReminders: false }, []],
  ] as const)('%s (starting compact: %s)', async (event, startCompact, expected, geometry) => {
    const t = await started();
    if (!startCompact) {
      t.frame.showView('about');
      await t.frame.settled();
      t.bridge.calls.length = 0;
    }
    t.bridge.emit(event);
    await t.frame.settled();
    expect(t.state).toMatchObject(expected);
    expect(t.bridge.actions()).toEqual(geometry);
  });

  it('a second "focus-search" asks for the search field focus again', async () => {
    const t = await started();
    t.bridge.emit('focus-search');
    t.bridge.emit('focus-search');
    expect(t.state.focusSearchRequests).toBe(2);
  });

  it('queues alerts; Escape removes them in order, then hides the window', async () => {
    const t = await started();
    t.bridge.emit('app-alert', alert(1));
    t.bridge.emit('app-alert', alert(2));
    t.bridge.emit('app-alert', alert(3));
    expect(t.state.alerts).toEqual([alert(1), alert(2), alert(3)]);
    expect(moreAlertsText(t.state.alerts.length)).toBe('（还有 2 条）');

    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      seen.push(t.state.alerts[0]!.title);
      t.press('Escape');
    }
    expect(seen).toEqual(['提醒 1', '提醒 2', '提醒 3']);
    expect(t.state.alerts).toEqual([]);
    expect(t.bridge.opCalls('hide')).toHaveLength(0);

    t.press('Escape');
    await flush();
    expect(t.bridge.opCalls('hide')).toHaveLength(1);
  });

  it('Escape only: other keys and Escape during text composition do nothing', async () => {
    const t = await started();
    t.bridge.emit('app-alert', alert(1));
    t.press('Enter');
    t.press('Escape', { isComposing: true });
    t.press('Esc');
    await flush();
    expect(t.state.alerts).toHaveLength(1);
    expect(t.bridge.opCalls()).toHaveLength(0);
  });

  it.each([
    [1, ''],
    [2, '（还有 1 条）'],
    [3, '（还有 2 条）'],
    [0, ''],
  ])('with %i alerts queued the card adds %j', (queued, text) => {
    expect(moreAlertsText(queued)).toBe(text);
  });
});

describe('a question on screen', () => {
  type Started = Awaited<ReturnType<typeof started>>;
  it.each<[string, (t: Started) => void]>([
    ['"show-settings"', (t) => t.bridge.emit('show-settings')],
    ['"show-summary"', (t) => t.bridge.emit('show-summary')],
    ['"show-reminders"', (t) => t.bridge.emit('show-reminders')],
    ['"show-about"', (t) => t.bridge.emit('show-about')],
    ['"focus-search"', (t) => t.bridge.emit('focus-search')],
    ['a view\'s own button', (t) => t.frame.openView('settings')],
    ['the full window', (t) => t.frame.toFull()],
    ['the compact window', (t) => t.frame.toCompact()],
    ['hiding the window', (t) => t.frame.hideWindow()],
  ])('is answered "cancel" by %s', async (_how, leave) => {
    const t = await started();
    t.frame.showView('browse');
    const answer = t.frame.confirm('确定删除提醒「喝水」？');
    expect(t.state.confirmation).toBe('确定删除提醒「喝水」？');
    leave(t);
    expect(t.state.confirmation).toBeNull();
    await expect(answer).resolves.toBe(false);
    // A late "确定" (the dialog's button or Enter) answers nothing.
    t.frame.answerConfirmation(true);
    await expect(answer).resolves.toBe(false);
  });

  it('stays through what changes neither view nor window', async () => {
    const t = await started();
    const answer = t.frame.confirm('确定？');
    t.bridge.emit('app-alert', alert(1));
    t.bridge.emit('reminder-fired');
    t.frame.toast('已保存');
    await flush();
    expect(t.state.confirmation).toBe('确定？');
    t.frame.answerConfirmation(true);
    await expect(answer).resolves.toBe(true);
  });
});

describe('modes and geometry', () => {
  it('full and compact use their saved sizes and the saved position', async () => {
    const t = await started({ windowState: { compactWidth: 1500, compactHeight: 1100, x: 12, y: 34 } });
    t.frame.toFull();
    expect(t.state).toMatchObject({ compact: false, view: 'browse' });
    t.frame.toCompact();
    expect(t.state).toMatchObject({ compact: true, view: 'search' });
    await t.frame.settled();
    expect(t.bridge.actions()).toEqual([
      'setSize {"width":1080,"height":720,"unit":"logical"}',
      'setPosition {"x":12,"y":34}',
      'setSize {"width":1500,"height":1100,"unit":"physical"}',
      'setPosition {"x":12,"y":34}',
    ]);
  });

  it('saves the geometry 400 ms after the last window change, under the current mode', async () => {
    const t = await started({ windowState: { compactWidth: 1500, compactHeight: 1100 } });
    t.frame.toFull();
    await t.frame.settled();
    Object.assign(t.bridge.window, { width: 2100, height: 1400, x: 50, y: 60 });
    t.bridge.windowChanged.emit('resized');
    await vi.advanceTimersByTimeAsync(200);
    t.bridge.windowChanged.emit('moved');
    await vi.advanceTimersByTimeAsync(399);
    expect(t.bridge.commandCalls('save_window_state')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    const expected = { compactWidth: 1500, compactHeight: 1100, fullWidth: 2100, fullHeight: 1400, x: 50, y: 60 };
    expect(t.bridge.commandCalls('save_window_state').map((c) => c.args)).toEqual([{ state: expected }]);
    expect(t.state.windowState).toEqual(expected);

    t.frame.toCompact();
    await t.frame.settled();
    expect(t.bridge.actions().slice(-2)).toEqual([
      'setSize {"width":1500,"height":1100,"unit":"physical"}',
      'setPosition {"x":50,"y":60}',
    ]);
  });

  it('a maximised window is never saved; a failed save is ignored', async () => {
    const t = await started();
    t.bridge.commands.set('save_window_state', () => {
      throw '磁盘已满';
    });
    t.bridge.window.maximized = true;
    t.bridge.windowChanged.emit('resized');
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.bridge.commandCalls('save_window_state')).toHaveLength(0);

    t.bridge.window.maximized = false;
    t.bridge.windowChanged.emit('moved');
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.bridge.commandCalls('save_window_state')).toHaveLength(1);
    expect(t.state.toast).toBeNull();
  });

  it('the maximise toggle flips only when the window did it', async () => {
    const t = await started();
    await t.frame.readMaximized();
    expect(t.state.maximized).toBe(false);
    await t.frame.toggleMaximize();
    expect(t.state.maximized).toBe(true);
    t.bridge.ops.set('unmaximize', () => {
      throw 'refused';
    });
    await t.frame.toggleMaximize();
    expect(t.state.maximized).toBe(true);
    expect(t.bridge.actions()).toEqual(['maximize', 'unmaximize']);

    t.bridge.ops.set('isMaximized', () => {
      throw 'gone';
    });
    await t.frame.readMaximized();
    expect(t.state.maximized).toBe(false);
  });

  it('going compact from a maximised window unmaximises it first', async () => {
    const t = await started();
    t.frame.toFull();
    await t.frame.toggleMaximize();
    await t.frame.settled();
    t.bridge.calls.length = 0;
    t.frame.toCompact();
    await t.frame.settled();
    expect(t.state.maximized).toBe(false);
    expect(t.bridge.actions()).toEqual(['unmaximize', 'setSize {"width":760,"height":560,"unit":"logical"}', 'center']);
  });
});

describe('toasts and tear-down', () => {
  it('a toast lasts 2600 ms; a new one replaces it and restarts the time', async () => {
    const t = await started();
    t.frame.toast('已复制到剪贴板');
    await vi.advanceTimersByTimeAsync(2000);
    t.frame.toast('保存失败：x');
    expect(t.state.toast).toBe('保存失败：x');
    await vi.advanceTimersByTimeAsync(2599);
    expect(t.state.toast).toBe('保存失败：x');
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state.toast).toBeNull();
  });

  it('stop() releases events, keys, window notifications, the system watch and a pending save', async () => {
    const t = await started({ settings: { theme: 'system' } });
    t.bridge.windowChanged.emit('moved');
    t.frame.stop();
    await vi.advanceTimersByTimeAsync(1000);
    t.bridge.emit('show-about');
    t.bridge.emit('app-alert', alert(1));
    t.press('Escape');
    t.bridge.windowChanged.emit('resized');
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(t.bridge.calls).toEqual([]);
    expect(t.state).toMatchObject({ view: 'search', alerts: [] });
    expect(t.scheme.listenerCount).toBe(0);
  });
});

describe('the page kept while the shell releases it', () => {
  const kept = (frame: unknown) => JSON.stringify({ version: 1, parts: { frame } });
  const hook = () => (globalThis as KeepHookHost).shiyeKeepPageState;

  it('comes back before ready(): the view, the mode and the unread alerts, then the held events; no geometry', async () => {
    const t = setUp();
    t.bridge.keptPage = kept({ view: 'about', compact: false, alerts: [alert(1)] });
    t.bridge.holdUntilReady('app-alert', alert(2));
    await t.frame.start();
    await flush();
    await t.frame.settled();
    expect(t.state).toMatchObject({ view: 'about', compact: false, alerts: [alert(1), alert(2)] });
    expect(t.bridge.actions()).toEqual([]);
    expect(t.bridge.readyCount).toBe(1);

    // A shortcut that showed the window asks for the compact search: it wins over the kept view.
    const again = setUp();
    again.bridge.keptPage = kept({ view: 'browse', compact: false, alerts: [] });
    again.bridge.holdUntilReady('focus-search');
    await again.frame.start();
    await flush();
    expect(again.state).toMatchObject({ view: 'search', compact: true, focusSearchRequests: 1 });
  });

  it('installs the shell hook while the frame runs; it says the view and mode as they are', async () => {
    const t = await started();
    t.frame.showView('settings');
    expect(JSON.parse(hook()!()!)).toEqual({
      version: 1,
      parts: { frame: { view: 'settings', compact: false, alerts: [] } },
    });
    t.frame.stop();
    expect(hook()).toBeUndefined();
  });

  it.each([
    ['the shell has nothing', null],
    ['the shell fails', '__fail__'],
    ['a view that does not exist', kept({ view: 'trash', compact: false })],
  ])('starts as it does without a kept page when %s', async (_what, text) => {
    const t = setUp();
    if (text === '__fail__')
      t.bridge.ops.set('takePageState', () => {
        throw 'unknown window operation';
      });
    else t.bridge.keptPage = text;
    await t.frame.start();
    await flush();
    expect(t.state).toMatchObject({ view: 'search', compact: true, alerts: [], toast: null });
    expect(t.bridge.readyCount).toBe(1);
  });

  it.each<[unknown, ReturnType<typeof readKeptFrame>]>([
    [{ view: 'browse', compact: false }, { view: 'browse', compact: false, alerts: [] }],
    // The compact window shows nothing but the search.
    [{ view: 'browse', compact: true }, { view: 'search', compact: true, alerts: [] }],
    [{ view: 'settings' }, { view: 'settings', compact: false, alerts: [] }],
    [{ view: 'search', compact: 'yes' }, { view: 'search', compact: true, alerts: [] }],
    [
      { view: 'about', compact: false, alerts: [alert(1), 'x', null, { title: 7 }, { title: '<b>t</b>' }] },
      { view: 'about', compact: false, alerts: [alert(1), { heading: '', title: '<b>t</b>', note: '' }] },
    ],
    [{ view: 'about', compact: false, alerts: 'many' }, { view: 'about', compact: false, alerts: [] }],
    [{ view: 'nowhere' }, null],
    [{ compact: false }, null],
    [['browse'], null],
    ['browse', null],
    [null, null],
  ])('reads %j as %j', (value, expected) => {
    expect(readKeptFrame(value)).toEqual(expected);
  });
});

// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridgeTransport } from '../src/api/bridge';
import type { WindowState } from '../src/api/types';
import { createWindowService } from '../src/api/window';
import { applyGeometry, createGeometrySaver } from '../src/shell/geometry';
import type { WindowMode } from '../src/state/appState';
import { FakeBridge, flush } from './fakeBridge';

function setUp() {
  const bridge = new FakeBridge();
  const win = createWindowService(createBridgeTransport(bridge));
  return { bridge, win };
}

describe('apply geometry', () => {
  const saved: WindowState = { compactWidth: 1520, compactHeight: 1120, fullWidth: 2160, fullHeight: 1440, x: 40, y: 30 };
  const cases: Array<[string, WindowState, WindowMode, string[]]> = [
    ['nothing saved, compact', {}, 'compact', ['setSize {"width":760,"height":560,"unit":"logical"}', 'center']],
    ['nothing saved, full', {}, 'full', ['setSize {"width":1080,"height":720,"unit":"logical"}', 'center']],
    [
      'everything saved, compact',
      saved,
      'compact',
      ['setSize {"width":1520,"height":1120,"unit":"physical"}', 'setPosition {"x":40,"y":30}'],
    ],
    [
      'everything saved, full',
      saved,
      'full',
      ['setSize {"width":2160,"height":1440,"unit":"physical"}', 'setPosition {"x":40,"y":30}'],
    ],
    [
      'full size missing, compact size and position saved',
      { compactWidth: 800, compactHeight: 600, x: 0, y: 0 },
      'full',
      ['setSize {"width":1080,"height":720,"unit":"logical"}', 'setPosition {"x":0,"y":0}'],
    ],
    [
      'a zero or missing half of a size counts as no size',
      { fullWidth: 2160, fullHeight: 0, compactWidth: 900, x: -1200, y: 5 },
      'full',
      ['setSize {"width":1080,"height":720,"unit":"logical"}', 'setPosition {"x":-1200,"y":5}'],
    ],
    [
      'only one coordinate saved: centre',
      { compactWidth: 800, compactHeight: 600, x: 10, y: null },
      'compact',
      ['setSize {"width":800,"height":600,"unit":"physical"}', 'center'],
    ],
  ];

  it.each(cases)('%s', async (_name, cache, mode, expected) => {
    const { bridge, win } = setUp();
    await applyGeometry(win, cache, mode);
    expect(bridge.actions()).toEqual(expected);
  });

  it('goes on to the position when setting the size fails', async () => {
    const { bridge, win } = setUp();
    bridge.ops.set('setSize', () => {
      throw 'refused';
    });
    await expect(applyGeometry(win, {}, 'full')).resolves.toBeUndefined();
    expect(bridge.actions()).toEqual(['setSize {"width":1080,"height":720,"unit":"logical"}', 'center']);
  });
});

describe('save geometry', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function saverSetUp(initial: WindowState = {}) {
    const { bridge, win } = setUp();
    let cache: WindowState = initial;
    let mode: WindowMode = 'compact';
    const saved: WindowState[] = [];
    const maximizedReads: boolean[] = [];
    const saver = createGeometrySaver({
      win,
      mode: () => mode,
      cache: () => cache,
      setCache: (next) => {
        cache = next;
      },
      save: async (state) => {
        saved.push(state);
      },
      maximized: (value) => maximizedReads.push(value),
    });
    return {
      bridge,
      saver,
      saved,
      maximizedReads,
      cache: () => cache,
      setMode: (m: WindowMode) => {
        mode = m;
      },
    };
  }

  it('saves once, 400 ms after the last change, the whole record with the current mode size', async () => {
    const t = saverSetUp({ compactWidth: 1, compactHeight: 2, fullWidth: 3000, fullHeight: 2000, x: 5, y: 6 });
    t.setMode('full');
    Object.assign(t.bridge.window, { width: 2000, height: 1400, x: -10, y: 20 });

    t.saver.changed();
    await vi.advanceTimersByTimeAsync(300);
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(399);
    expect(t.bridge.opCalls()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();

    const expected = { compactWidth: 1, compactHeight: 2, fullWidth: 2000, fullHeight: 1400, x: -10, y: 20 };
    expect(t.saved).toEqual([expected]);
    expect(t.cache()).toEqual(expected);
  });

  it('writes the compact size in compact mode and keeps the other fields of the cache', async () => {
    const t = saverSetUp({ fullWidth: 3000, fullHeight: 2000 });
    Object.assign(t.bridge.window, { width: 1600, height: 1100, x: 0, y: 0 });
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.saved).toEqual([{ fullWidth: 3000, fullHeight: 2000, compactWidth: 1600, compactHeight: 1100, x: 0, y: 0 }]);
  });

  it('never saves a maximised window, and saves again after unmaximising and moving', async () => {
    const t = saverSetUp();
    t.setMode('full');
    t.bridge.window.maximized = true;
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.saved).toEqual([]);
    expect(t.bridge.opCalls('innerSize')).toHaveLength(0);

    t.bridge.window.maximized = false;
    Object.assign(t.bridge.window, { width: 1500, height: 900, x: 70, y: 90 });
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.saved).toEqual([{ fullWidth: 1500, fullHeight: 900, x: 70, y: 90 }]);
    expect(t.maximizedReads).toEqual([true, false]);
  });

  it('keeps the saved position where the compositor places the window, and saves the size', async () => {
    const t = saverSetUp({ compactWidth: 1520, compactHeight: 1120, x: 40, y: 30 });
    t.bridge.ops.set('outerPosition', () => null);
    t.bridge.ops.set('innerSize', () => ({ width: 900, height: 650 }));
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.saved).toEqual([{ compactWidth: 900, compactHeight: 650, x: 40, y: 30 }]);
  });

  it('ignores a failed read, and stops with dispose()', async () => {
    const t = saverSetUp();
    t.bridge.ops.set('outerPosition', () => {
      throw 'no window';
    });
    t.saver.changed();
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(t.saved).toEqual([]);

    t.saver.changed();
    t.saver.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(t.bridge.opCalls('isMaximized')).toHaveLength(1);
  });
});

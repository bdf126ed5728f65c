// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Transport } from '../src/api/bridge';
import { createWindowService, type WindowService } from '../src/api/window';
import windowOpsHeader from '../../src/desktop/link/window_ops.h?raw';

// The window operations the page may ask for are listed once, in the desktop app's
// link/window_ops.h; the page's window service asks for exactly those.
function allowedByTheApp(): string[] {
  return [...windowOpsHeader.matchAll(/\{WindowOp::\w+, "(\w+)", (?:true|false)\}/g)].map((m) => m[1]!);
}

function askedByThePage(): string[] {
  const asked: string[] = [];
  const transport = {
    windowOp: (name: string) => {
      asked.push(name);
      return Promise.resolve(null);
    },
    onWindowChanged: () => () => undefined,
  } as unknown as Transport;
  const service = createWindowService(transport);
  const calls: Record<Exclude<keyof WindowService, 'onChanged'>, () => Promise<unknown>> = {
    isMaximized: () => service.isMaximized(),
    isVisible: () => service.isVisible(),
    maximize: () => service.maximize(),
    unmaximize: () => service.unmaximize(),
    minimize: () => service.minimize(),
    unminimize: () => service.unminimize(),
    show: () => service.show(),
    hide: () => service.hide(),
    close: () => service.close(),
    setFocus: () => service.setFocus(),
    center: () => service.center(),
    setSize: () => service.setSize(1, 1, 'logical'),
    setPosition: () => service.setPosition(0, 0),
    innerSize: () => service.innerSize(),
    outerPosition: () => service.outerPosition(),
    scaleFactor: () => service.scaleFactor(),
    startDragging: () => service.startDragging(),
    version: () => service.version(),
    dataDir: () => service.dataDir(),
    hotkeyPath: () => service.hotkeyPath(),
    takePageState: () => service.takePageState(),
    pickFolder: () => service.pickFolder(''),
  };
  for (const call of Object.values(calls)) void call();
  return asked;
}

describe('window operations', () => {
  it('the page asks for exactly the operations the app allows', () => {
    const allowed = allowedByTheApp();
    expect(allowed.length).toBeGreaterThan(10);
    expect(new Set(allowed).size).toBe(allowed.length);
    expect([...askedByThePage()].sort()).toEqual([...allowed].sort());
  });
});

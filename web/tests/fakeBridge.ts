// A stand-in for the desktop shell's `shiye` bridge object: records every call, answers
// commands from handlers, and keeps a small window model for the window operations.

import type { BridgeObject, QtSignal } from '../src/api/bridge';

export class FakeSignal<A extends unknown[]> implements QtSignal<A> {
  private handlers: Array<(...args: A) => void> = [];
  connect(handler: (...args: A) => void): void {
    this.handlers.push(handler);
  }
  disconnect(handler: (...args: A) => void): void {
    this.handlers = this.handlers.filter((h) => h !== handler);
  }
  emit(...args: A): void {
    for (const handler of [...this.handlers]) handler(...args);
  }
  get listenerCount(): number {
    return this.handlers.length;
  }
}

export interface RecordedCall {
  kind: 'invoke' | 'windowOp';
  callId: string;
  name: string;
  args: Record<string, unknown>;
  argsJson: string;
}

/** The data folder the fake shell names. */
export const FAKE_DATA_DIR = '/home/u/.config/com.shiye.desktop';
export const FAKE_HOTKEY_PATH = 'X11 全局快捷键';

/** A handler returns the result, or throws a string to fail with that error text. */
export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements BridgeObject {
  readonly reply = new FakeSignal<[string, boolean, string]>();
  readonly event = new FakeSignal<[string, string]>();
  readonly windowChanged = new FakeSignal<[string]>();

  readonly calls: RecordedCall[] = [];
  readonly commands = new Map<string, Handler>();
  readonly ops = new Map<string, Handler>();
  readyCount = 0;
  private readonly held: Array<[string, unknown]> = [];
  /** When false, calls wait for `answer()`. */
  autoReply = true;
  /** Commands whose calls always wait for `answer()`, whatever `autoReply` says. */
  readonly heldCommands = new Set<string>();
  /** The text the shell kept at its last release of the page: `takePageState` answers it once. */
  keptPage: string | null = null;

  /** The window as the fake shell sees it (physical pixels). */
  readonly window = {
    maximized: false,
    visible: true,
    width: 760,
    height: 560,
    x: 100,
    y: 80,
  };

  constructor() {
    const w = this.window;
    const ok = (): null => null;
    this.ops.set('isMaximized', () => w.maximized);
    this.ops.set('isVisible', () => w.visible);
    this.ops.set('maximize', () => {
      w.maximized = true;
      return null;
    });
    this.ops.set('unmaximize', () => {
      w.maximized = false;
      return null;
    });
    this.ops.set('hide', () => {
      w.visible = false;
      return null;
    });
    this.ops.set('show', () => {
      w.visible = true;
      return null;
    });
    for (const name of ['center', 'close', 'minimize', 'unminimize', 'setFocus', 'startDragging']) {
      this.ops.set(name, ok);
    }
    this.ops.set('setSize', (args) => {
      w.width = Number(args['width']);
      w.height = Number(args['height']);
      return null;
    });
    this.ops.set('setPosition', (args) => {
      w.x = Number(args['x']);
      w.y = Number(args['y']);
      return null;
    });
    this.ops.set('innerSize', () => ({ width: w.width, height: w.height }));
    this.ops.set('outerPosition', () => ({ x: w.x, y: w.y }));
    this.ops.set('scaleFactor', () => 1);
    this.ops.set('version', () => '1.0.0');
    this.ops.set('dataDir', () => FAKE_DATA_DIR);
    this.ops.set('hotkeyPath', () => FAKE_HOTKEY_PATH);
    // The folder dialog: cancelled unless a test says otherwise.
    this.ops.set('pickFolder', () => null);
    this.ops.set('takePageState', () => {
      const text = this.keptPage;
      this.keptPage = null;
      return text;
    });
  }

  invoke(callId: string, command: string, argsJson: string): void {
    this.record('invoke', callId, command, argsJson);
  }

  windowOp(callId: string, op: string, argsJson: string): void {
    this.record('windowOp', callId, op, argsJson);
  }

  ready(): void {
    this.readyCount += 1;
    for (const [name, payload] of this.held.splice(0)) this.emit(name, payload);
  }

  /** An event sent before the page listened: the shell holds it until `ready()`. */
  holdUntilReady(name: string, payload?: unknown): void {
    this.held.push([name, payload]);
  }

  /** Answers a recorded call from its handler (or with the given outcome). */
  answer(call: RecordedCall, outcome?: { ok: boolean; value: unknown }): void {
    const result = outcome ?? this.run(call);
    this.reply.emit(call.callId, result.ok, JSON.stringify(result.value ?? null));
  }

  /** Sends a core event; no payload travels as "null". */
  emit(name: string, payload?: unknown): void {
    this.event.emit(name, payload === undefined ? 'null' : JSON.stringify(payload));
  }

  commandCalls(name?: string): RecordedCall[] {
    return this.calls.filter((c) => c.kind === 'invoke' && (name === undefined || c.name === name));
  }

  opCalls(name?: string): RecordedCall[] {
    return this.calls.filter((c) => c.kind === 'windowOp' && (name === undefined || c.name === name));
  }

  /** The window operations in order, ignoring the read-only ones. */
  actions(): string[] {
    const reads = new Set([
      'isMaximized',
      'isVisible',
      'innerSize',
      'outerPosition',
      'scaleFactor',
      'version',
      'dataDir',
      'hotkeyPath',
      'takePageState',
    ]);
    return this.opCalls()
      .filter((c) => !reads.has(c.name))
      .map((c) => (c.argsJson === '{}' ? c.name : `${c.name} ${c.argsJson}`));
  }

  private record(kind: RecordedCall['kind'], callId: string, name: string, argsJson: string): void {
    const call: RecordedCall = { kind, callId, name, args: JSON.parse(argsJson) as Record<string, unknown>, argsJson };
    this.calls.push(call);
    if (this.autoReply && !(kind === 'invoke' && this.heldCommands.has(name))) queueMicrotask(() => this.answer(call));
  }

  private run(call: RecordedCall): { ok: boolean; value: unknown } {
    const handler = (call.kind === 'invoke' ? this.commands : this.ops).get(call.name);
    if (!handler) return { ok: false, value: `no handler for ${call.name}` };
    try {
      return { ok: true, value: handler(call.args) };
    } catch (err) {
      return { ok: false, value: typeof err === 'string' ? err : String(err) };
    }
  }
}

/** Lets pending promise callbacks and queued replies run. */
export async function flush(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

// The page's end of the bridge to the desktop shell.
//
// The shell publishes one object, `shiye`, on a QWebChannel. Calls go out as
// `invoke(callId, command, argsJson)` / `windowOp(callId, op, argsJson)` and come back on the
// `reply(callId, ok, json)` signal: on success `json` is the result, on failure a JSON string
// holding the error text. Core events arrive on `event(name, payloadJson)`, window moves and
// resizes on `windowChanged(kind)`. The page calls `ready()` once its listeners are in place;
// the shell then hands over the events it had to hold back until then.
//
// Everything above this file talks to a `Transport`, so tests and a plain browser can put a
// fake in its place.

export type Unsubscribe = () => void;

/** A Qt signal as QWebChannel exposes it. */
export interface QtSignal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
  disconnect(handler: (...args: A) => void): void;
}

/** The `shiye` object published by the desktop shell. */
export interface BridgeObject {
  invoke(callId: string, command: string, argsJson: string): void;
  windowOp(callId: string, op: string, argsJson: string): void;
  ready(): void;
  reply: QtSignal<[callId: string, ok: boolean, json: string]>;
  event: QtSignal<[name: string, payloadJson: string]>;
  windowChanged: QtSignal<[kind: string]>;
}

export interface Transport {
  /** Runs a core command; resolves with its result, rejects with its error text (a string). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Runs a window operation of the shell; same reply rules as `invoke`. */
  windowOp(op: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens to one named core event; the handler gets the parsed payload (null when none). */
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe;
  /** Listens to the window's "resized" and "moved" notifications. */
  onWindowChanged(handler: (kind: string) => void): Unsubscribe;
  /** Tells the shell that the page listens now (only the first call counts). */
  ready(): void;
}

/** The rejection text of every call when the page runs outside the desktop program. */
export const NO_BRIDGE_TEXT = '未连接到拾页桌面程序（请在拾页窗口中打开此页面）';

/** The text of a failed call: the reply carries a JSON string; anything else is shown as sent. */
export function errorTextOf(json: string): string {
  try {
    const value: unknown = JSON.parse(json);
    return typeof value === 'string' ? value : json;
  } catch {
    return json;
  }
}

function makeIdSource(): () => string {
  const page = Math.random().toString(36).slice(2, 10);
  let n = 0;
  return () => `${page}-${++n}`;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

/** A transport over the shell's bridge object, which may still be on its way. */
export function createBridgeTransport(source: BridgeObject | Promise<BridgeObject>): Transport {
  const nextId = makeIdSource();
  const pending = new Map<string, Pending>();
  const eventHandlers = new Map<string, Set<(payload: unknown) => void>>();
  const windowHandlers = new Set<(kind: string) => void>();
  let readySent = false;

  const onReply = (callId: string, ok: boolean, json: string): void => {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (!ok) {
      call.reject(errorTextOf(json));
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(json);
    } catch {
      call.reject(`无法读取桌面程序的回复：${json.slice(0, 80)}`);
      return;
    }
    call.resolve(value);
  };

  const onEvent = (name: string, payloadJson: string): void => {
    const handlers = eventHandlers.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      console.warn(`event ${name}: payload is not JSON`);
      return;
    }
    for (const handler of [...handlers]) handler(payload);
  };

  const onWindowChanged = (kind: string): void => {
    for (const handler of [...windowHandlers]) handler(kind);
  };

  const bridge: Promise<BridgeObject> = Promise.resolve(source).then((object) => {
    object.reply.connect(onReply);
    object.event.connect(onEvent);
    object.windowChanged.connect(onWindowChanged);
    return object;
  });
  // A bridge that never came up rejects every call; keep that from being reported as unhandled.
  bridge.catch(() => undefined);

  const call = (
    send: (object: BridgeObject, callId: string, argsJson: string) => void,
    args: Record<string, unknown>,
  ): Promise<unknown> =>
    bridge.then(
      (object) =>
        new Promise<unknown>((resolve, reject) => {
          const callId = nextId();
          pending.set(callId, { resolve, reject });
          try {
            send(object, callId, JSON.stringify(args));
          } catch (err) {
            pending.delete(callId);
            reject(String(err));
          }
        }),
      (reason: unknown) => Promise.reject(typeof reason === 'string' ? reason : NO_BRIDGE_TEXT),
    );

  return {
    invoke: (command, args) => call((o, id, json) => o.invoke(id, command, json), args),
    windowOp: (op, args = {}) => call((o, id, json) => o.windowOp(id, op, json), args),
    listen(event, handler) {
      let handlers = eventHandlers.get(event);
      if (!handlers) {
        handlers = new Set();
        eventHandlers.set(event, handlers);
      }
      handlers.add(handler);
      return () => {
        eventHandlers.get(event)?.delete(handler);
      };
    },
    onWindowChanged(handler) {
      windowHandlers.add(handler);
      return () => {
        windowHandlers.delete(handler);
      };
    },
    ready() {
      if (readySent) return;
      readySent = true;
      bridge.then((object) => object.ready()).catch(() => undefined);
    },
  };
}

/** The transport of a page opened outside the desktop program: it renders, every call fails. */
export function offlineTransport(reason: string = NO_BRIDGE_TEXT): Transport {
  return createBridgeTransport(Promise.reject(reason));
}

interface QtGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (
    transport: unknown,
    ready: (channel: { objects: Record<string, unknown> }) => void,
  ) => unknown;
}

/** Connects to the shell through `/qwebchannel.js`; falls back to the offline transport. */
export function connectQtBridge(globals: QtGlobals = globalThis as QtGlobals): Transport {
  const channelTransport = globals.qt?.webChannelTransport;
  const QWebChannel = globals.QWebChannel;
  if (!channelTransport || typeof QWebChannel !== 'function') return offlineTransport();
  const object = new Promise<BridgeObject>((resolve, reject) => {
    new QWebChannel(channelTransport, (channel) => {
      const shiye = channel.objects['shiye'];
      if (shiye) resolve(shiye as BridgeObject);
      else reject(NO_BRIDGE_TEXT);
    });
  });
  return createBridgeTransport(object);
}

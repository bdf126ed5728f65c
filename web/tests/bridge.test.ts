// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  NO_BRIDGE_TEXT,
  connectQtBridge,
  createBridgeTransport,
  errorTextOf,
  offlineTransport,
  type BridgeObject,
} from '../src/api/bridge';
import { FakeBridge, flush } from './fakeBridge';

describe('bridge transport: calls and replies', () => {
  it('sends command, args JSON and a fresh call id per call', async () => {
    const bridge = new FakeBridge();
    bridge.commands.set('search', () => []);
    const transport = createBridgeTransport(bridge);
    await transport.invoke('search', { query: '拾页', limit: 5 });
    await transport.invoke('search', { query: 'b' });
    await transport.windowOp('center');

    const [first, second, third] = bridge.calls;
    expect(first).toMatchObject({ kind: 'invoke', name: 'search', argsJson: '{"query":"拾页","limit":5}' });
    expect(second).toMatchObject({ kind: 'invoke', name: 'search', argsJson: '{"query":"b"}' });
    expect(third).toMatchObject({ kind: 'windowOp', name: 'center', argsJson: '{}' });
    expect(new Set(bridge.calls.map((c) => c.callId)).size).toBe(3);
  });

  it('matches replies to calls by id, in whatever order they come', async () => {
    const bridge = new FakeBridge();
    bridge.autoReply = false;
    const transport = createBridgeTransport(bridge);
    const a = transport.invoke('get_entry', { id: 1 });
    const b = transport.invoke('get_entry', { id: 2 });
    const c = transport.invoke('get_entry', { id: 3 });
    await flush();
    const [ca, cb, cc] = bridge.calls;
    bridge.answer(cc!, { ok: false, value: '条目不存在' });
    bridge.answer(ca!, { ok: true, value: { id: 1 } });
    bridge.reply.emit('no-such-call', true, '1');
    bridge.answer(cb!, { ok: true, value: { id: 2 } });
    await expect(a).resolves.toEqual({ id: 1 });
    await expect(b).resolves.toEqual({ id: 2 });
    await expect(c).rejects.toBe('条目不存在');
  });

  it.each([
    ['null', null],
    ['42', 42],
    ['"文本"', '文本'],
    ['[1,"a",{"b":null}]', [1, 'a', { b: null }]],
  ])('resolves with the parsed result of %s', async (json, value) => {
    const bridge = new FakeBridge();
    bridge.autoReply = false;
    const pending = createBridgeTransport(bridge).invoke('x', {});
    await flush();
    bridge.reply.emit(bridge.calls[0]!.callId, true, json);
    await expect(pending).resolves.toEqual(value);
  });

  it.each([
    ['"内容为空"', '内容为空'],
    ['"invalid args `title` for command `update_entry`: missing"', 'invalid args `title` for command `update_entry`: missing'],
    ['not json', 'not json'],
    ['{"message":"x"}', '{"message":"x"}'],
  ])('rejects with the error text of %s', async (json, text) => {
    const bridge = new FakeBridge();
    bridge.autoReply = false;
    const pending = createBridgeTransport(bridge).invoke('x', {});
    await flush();
    bridge.reply.emit(bridge.calls[0]!.callId, false, json);
    await expect(pending).rejects.toBe(text);
    expect(errorTextOf(json)).toBe(text);
  });

  it('waits for a bridge object that arrives later', async () => {
    const bridge = new FakeBridge();
    bridge.commands.set('count_today_entries', () => 3);
    let arrive!: (object: BridgeObject) => void;
    const transport = createBridgeTransport(new Promise<BridgeObject>((resolve) => (arrive = resolve)));
    const pending = transport.invoke('count_today_entries', {});
    transport.ready();
    await flush();
    expect(bridge.calls).toHaveLength(0);
    arrive(bridge);
    await expect(pending).resolves.toBe(3);
    expect(bridge.readyCount).toBe(1);
  });
});

describe('bridge transport: events', () => {
  it('hands each listener of the named event the parsed payload, until it unsubscribes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = new FakeBridge();
    const transport = createBridgeTransport(bridge);
    const alerts: unknown[] = [];
    const focus: unknown[] = [];
    const stop = transport.listen('app-alert', (p) => alerts.push(p));
    transport.listen('focus-search', (p) => focus.push(p));
    await flush();

    bridge.emit('app-alert', { heading: '任务提醒', title: '喝水', note: '' });
    bridge.emit('focus-search');
    bridge.emit('reminder-fired', 7);
    bridge.event.emit('app-alert', '{broken');
    stop();
    bridge.emit('app-alert', { heading: 'h', title: 't', note: 'n' });

    expect(alerts).toEqual([{ heading: '任务提醒', title: '喝水', note: '' }]);
    expect(focus).toEqual([null]);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('passes window changes on and calls ready() once', async () => {
    const bridge = new FakeBridge();
    const transport = createBridgeTransport(bridge);
    const kinds: string[] = [];
    const stop = transport.onWindowChanged((k) => kinds.push(k));
    transport.ready();
    transport.ready();
    await flush();
    bridge.windowChanged.emit('resized');
    bridge.windowChanged.emit('moved');
    stop();
    bridge.windowChanged.emit('moved');
    expect(kinds).toEqual(['resized', 'moved']);
    expect(bridge.readyCount).toBe(1);
  });
});

describe('without the desktop program', () => {
  it('the offline transport rejects every call with a clear text and never throws', async () => {
    const transport = offlineTransport();
    await expect(transport.invoke('get_settings', {})).rejects.toBe(NO_BRIDGE_TEXT);
    await expect(transport.windowOp('hide')).rejects.toBe(NO_BRIDGE_TEXT);
    expect(() => transport.listen('focus-search', () => undefined)()).not.toThrow();
    expect(() => transport.ready()).not.toThrow();
  });

  it('connectQtBridge falls back to it when qt is absent', async () => {
    await expect(connectQtBridge({}).invoke('get_settings', {})).rejects.toBe(NO_BRIDGE_TEXT);
  });

  it('connectQtBridge uses the shiye object of the channel when qt is there', async () => {
    const bridge = new FakeBridge();
    bridge.commands.set('get_window_state', () => ({ x: 1, y: 2 }));
    const channelTransport = { send: vi.fn() };
    const QWebChannel = vi.fn(function (this: unknown, t: unknown, ready: (c: { objects: Record<string, unknown> }) => void) {
      expect(t).toBe(channelTransport);
      ready({ objects: { shiye: bridge } });
    });
    const transport = connectQtBridge({ qt: { webChannelTransport: channelTransport }, QWebChannel });
    await expect(transport.invoke('get_window_state', {})).resolves.toEqual({ x: 1, y: 2 });
    expect(QWebChannel).toHaveBeenCalledTimes(1);
  });
});

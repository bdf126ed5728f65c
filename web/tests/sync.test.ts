import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import type { Settings, SyncDevice, SyncNowResult, SyncStatus } from '../src/api/types';
import { syncAppliedParts } from '../src/views/common/syncApplied';
import {
  deviceNamePlaceholder,
  deviceRows,
  passphraseButtonText,
  passphraseProblem,
  reportDeviceChoices,
  statusLine,
  syncNowResultFrom,
  syncNowText,
  syncStatusFrom,
  type StatusLine,
} from '../src/views/settings/syncStatus';
import { createSync, initialSyncState, useSync, type SyncDeps } from '../src/views/settings/useSync';
import { FakeBridge, flush } from './fakeBridge';
import { mountPage, settle, unmountPage } from './mountPage';

afterEach(unmountPage);

const OWN_ID = '0123456789abcdef0123456789abcdef';
const LAPTOP_ID = 'fedcba9876543210fedcba9876543210';
const DESK_ID = 'aaaabbbbccccddddeeeeffff00001111';

const laptop: SyncDevice = {
  deviceId: LAPTOP_ID,
  name: '笔记本',
  lastChangeAt: '2026-12-14 21:05:09',
  entriesReceived: 42,
  error: '',
};
const silentDesk: SyncDevice = { deviceId: DESK_ID, name: '', lastChangeAt: null, entriesReceived: 0, error: '同步文件不完整（可能仍在传输）' };

function status(over: Partial<SyncStatus> = {}): SyncStatus {
  return {
    enabled: true,
    keySet: true,
    deviceId: OWN_ID,
    deviceName: 'studio',
    devices: [laptop],
    pending: 3,
    lastError: '',
    progress: null,
    ...over,
  };
}

const OFF = status({ enabled: false, keySet: false, devices: [], pending: 0 });

describe('sync status: reading and wording', () => {
  it.each<[string, SyncStatus, StatusLine]>([
    ['off', OFF, { state: '同步未开启', device: { short: '本设备 01234567', full: OWN_ID }, pending: null, progress: null, error: null }],
    ['on', status(), { state: '同步已开启', device: { short: '本设备 01234567', full: OWN_ID }, pending: '3 项待写出', progress: null, error: null }],
    [
      'with an error',
      status({ pending: 0, lastError: '同步文件夹无法写入：权限不够' }),
      { state: '同步已开启', device: { short: '本设备 01234567', full: OWN_ID }, pending: '0 项待写出', progress: null, error: '同步文件夹无法写入：权限不够' },
    ],
    [
      'while applying',
      status({ progress: { done: 1200, total: 50000 } }),
      {
        state: '同步已开启',
        device: { short: '本设备 01234567', full: OWN_ID },
        pending: '3 项待写出',
        progress: '正在应用其他设备的更改：1200 / 50000',
        error: null,
      },
    ],
    ['no device id yet', status({ deviceId: '' }), { state: '同步已开启', device: null, pending: '3 项待写出', progress: null, error: null }],
  ])('%s', (_name, given, line) => {
    // The event's payload and the command's reply travel as JSON.
    expect(statusLine(syncStatusFrom(JSON.parse(JSON.stringify(given)))!)).toEqual(line);
  });

  it.each<[string, unknown, SyncStatus | null]>([
    ['not an object', 'on', null],
    ['null', null, null],
    ['no enabled flag', { keySet: true }, null],
    [
      'bare: the rest defaults',
      { enabled: true },
      { enabled: true, keySet: false, deviceId: '', deviceName: '', devices: [], pending: 0, lastError: '', progress: null },
    ],
    [
      'odd fields',
      {
        enabled: false,
        keySet: 'yes',
        pending: -4,
        progress: { done: '1' },
        devices: [{ deviceId: LAPTOP_ID, lastChangeAt: '', entriesReceived: 'many' }, { name: 'no id' }, 7],
      },
      {
        enabled: false,
        keySet: false,
        deviceId: '',
        deviceName: '',
        devices: [{ deviceId: LAPTOP_ID, name: '', lastChangeAt: null, entriesReceived: 0, error: '' }],
        pending: 0,
        lastError: '',
        progress: null,
      },
    ],
  ])('payload %s', (_name, payload, read) => {
    expect(syncStatusFrom(payload)).toEqual(read);
  });

  it('lists the other devices: a missing time is "—", a nameless device shows its short id, errors as given', () => {
    expect(deviceRows(status({ devices: [laptop, silentDesk] }))).toEqual([
      { id: LAPTOP_ID, name: '笔记本', lastChange: '2026-12-14 21:05:09', received: '已收到 42 条', error: null },
      { id: DESK_ID, name: 'aaaabbbb', lastChange: '—', received: '已收到 0 条', error: '同步文件不完整（可能仍在传输）' },
    ]);
    expect(deviceRows(OFF)).toEqual([]);
  });

  it.each<[string, SyncStatus | null, string, string[]]>([
    ['no status', null, '', [':组里的第一台设备']],
    ['own device first, then the others', status({ devices: [laptop, silentDesk] }), LAPTOP_ID, [
      ':组里的第一台设备',
      `${OWN_ID}:studio（本设备）`,
      `${LAPTOP_ID}:笔记本`,
      `${DESK_ID}:aaaabbbb`,
    ]],
    ['a saved device no longer seen stays a choice', status({ devices: [] }), DESK_ID, [
      ':组里的第一台设备',
      `${OWN_ID}:studio（本设备）`,
      `${DESK_ID}:aaaabbbb`,
    ]],
    ['no status, a saved device', null, DESK_ID, [':组里的第一台设备', `${DESK_ID}:aaaabbbb`]],
  ])('report device choices: %s', (_name, given, current, choices) => {
    expect(reportDeviceChoices(given, current).map((c) => `${c.value}:${c.label}`)).toEqual(choices);
  });

  it('names the host name the device goes by while the name field is empty', () => {
    expect(deviceNamePlaceholder(status())).toBe('留空则使用主机名（当前：studio）');
    expect(deviceNamePlaceholder(null)).toBe('留空则使用主机名');
    expect(deviceNamePlaceholder(status({ deviceName: '' }))).toBe('留空则使用主机名');
  });

  it.each<[string, string, string | null]>([
    ['empty', '', '同步口令至少需要 8 个字符'],
    ['7 letters', 'abcdefg', '同步口令至少需要 8 个字符'],
    ['8 letters', 'abcdefgh', null],
    ['7 CJK characters (21 bytes)', '同步口令很长的', '同步口令至少需要 8 个字符'],
    ['8 CJK characters', '同步口令真的很长', null],
    ['4 emoji (8 UTF-16 units)', '😀😀😀😀', '同步口令至少需要 8 个字符'],
    ['7 characters with spaces kept', ' a b c ', '同步口令至少需要 8 个字符'],
    ['8 mixed', '口令pass12', null],
  ])('passphrase %s', (_name, passphrase, problem) => {
    expect(passphraseProblem(passphrase)).toBe(problem);
  });

  it('words the passphrase button and one pass', () => {
    expect([passphraseButtonText(false, false), passphraseButtonText(true, false), passphraseButtonText(true, true)]).toEqual([
      '设置口令',
      '重新输入口令',
      '正在设置…',
    ]);
    const cases: Array<[unknown, SyncNowResult, string]> = [
      [{ exported: 2, imported: 17, errors: [] }, { exported: 2, imported: 17, errors: [] }, '写出 2 项，收到 17 项'],
      [{ exported: 0, imported: 0, errors: ['甲', '', 3, '乙'] }, { exported: 0, imported: 0, errors: ['甲', '乙'] }, '写出 0 项，收到 0 项'],
      [null, { exported: 0, imported: 0, errors: [] }, '写出 0 项，收到 0 项'],
    ];
    for (const [payload, result, text] of cases) {
      expect(syncNowResultFrom(payload)).toEqual(result);
      expect(syncNowText(syncNowResultFrom(payload))).toBe(text);
    }
  });

  it.each<[string, unknown, { entries: boolean; reminders: boolean; reports: boolean }]>([
    ['entries only', { entries: 3, reminders: 0, reports: 0 }, { entries: true, reminders: false, reports: false }],
    ['reminders and reports', { entries: 0, reminders: 1, reports: 2 }, { entries: false, reminders: true, reports: true }],
    ['nothing', { entries: 0, reminders: 0, reports: 0 }, { entries: false, reminders: false, reports: false }],
    ['a count not given counts as changed', { entries: 0 }, { entries: false, reminders: true, reports: true }],
    ['no payload', null, { entries: true, reminders: true, reports: true }],
  ])('"sync-applied" %s', (_name, payload, parts) => {
    expect(syncAppliedParts(payload)).toEqual(parts);
  });
});

/** Deps for the section's logic: the core's answers are promises the test settles. */
function fakeDeps() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const toasts: string[] = [];
  const calls: string[] = [];
  let answerStatus: Array<{ resolve: (s: unknown) => void; reject: (r: unknown) => void }> = [];
  const deps: SyncDeps & {
    passphraseAnswer: (passphrase: string) => Promise<null>;
    syncNowAnswer: () => Promise<SyncNowResult>;
    pickAnswer: (current: string) => Promise<string | null>;
  } = {
    passphraseAnswer: () => Promise.resolve(null),
    syncNowAnswer: () => Promise.resolve({ exported: 0, imported: 0, errors: [] }),
    pickAnswer: () => Promise.resolve(null),
    api: {
      syncStatus: () => {
        calls.push('sync_status');
        return new Promise((resolve, reject) => answerStatus.push({ resolve: resolve as (s: unknown) => void, reject }));
      },
      setSyncPassphrase: (passphrase) => {
        calls.push(`set_sync_passphrase ${passphrase}`);
        return deps.passphraseAnswer(passphrase);
      },
      syncNow: () => {
        calls.push('sync_now');
        return deps.syncNowAnswer();
      },
    },
    win: {
      pickFolder: (current) => {
        calls.push(`pickFolder ${current}`);
        return deps.pickAnswer(current);
      },
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    toast: (message) => toasts.push(message),
  };
  const pending = () => {
    const all = answerStatus;
    answerStatus = [];
    return all;
  };
  return { deps, handlers, toasts, calls, pending };
}

describe('sync section logic', () => {
  it('takes the status, then each event in its place; a slow answer never replaces a newer event', async () => {
    const { deps, handlers, pending } = fakeDeps();
    const state = initialSyncState();
    const control = createSync(deps, state);
    const release = control.start();
    const [first] = pending();
    first!.resolve(status());
    await flush();
    expect(state.status).toEqual(status());

    handlers.get('sync-status')!(status({ pending: 0, progress: { done: 5, total: 9 } }));
    expect(state.status).toEqual(status({ pending: 0, progress: { done: 5, total: 9 } }));
    handlers.get('sync-status')!('not a status');
    expect(state.status?.progress).toEqual({ done: 5, total: 9 });

    // Asked again; an event comes before the answer, which is then out of date.
    void control.refresh();
    handlers.get('sync-status')!(status({ pending: 7 }));
    pending()[0]!.resolve(status({ pending: 1 }));
    await flush();
    expect(state.status?.pending).toBe(7);

    release();
    expect(handlers.has('sync-status')).toBe(false);
  });

  it('an older core without the command: the error is the section, an event later replaces it', async () => {
    const { deps, handlers, pending, toasts } = fakeDeps();
    const state = initialSyncState();
    createSync(deps, state).start();
    pending()[0]!.reject('未知命令: sync_status');
    await flush();
    expect(state.status).toBeNull();
    expect(state.loadError).toBe('读取同步状态失败：未知命令: sync_status');
    expect(toasts).toEqual([]);

    handlers.get('sync-status')!(OFF);
    expect(state.status).toEqual(OFF);
    expect(state.loadError).toBeNull();
  });

  it('checks the length first, gives the passphrase to the core, shows its words, clears the field after success', async () => {
    const { deps, calls, toasts, pending } = fakeDeps();
    const state = initialSyncState();
    const control = createSync(deps, state);
    control.start();
    pending()[0]!.resolve(status({ keySet: false }));
    await flush();

    state.passphrase = '同步口令很长的';
    await control.setPassphrase();
    expect(state.passphraseError).toBe('同步口令至少需要 8 个字符');
    expect(calls.filter((c) => c.startsWith('set_sync_passphrase'))).toEqual([]);

    deps.passphraseAnswer = () => Promise.reject('同步口令不一致：与同步文件夹里其他设备的口令不同');
    state.passphrase = '同步口令真的很长';
    await control.setPassphrase();
    expect(state.passphraseError).toBe('同步口令不一致：与同步文件夹里其他设备的口令不同');
    expect(state.passphrase).toBe('同步口令真的很长');
    expect(state.passphraseBusy).toBe(false);

    let answer: (value: null) => void = () => undefined;
    deps.passphraseAnswer = () => new Promise((resolve) => (answer = resolve));
    const giving = control.setPassphrase();
    expect(state.passphraseBusy).toBe(true);
    expect(state.passphraseError).toBeNull();
    // A second press while the key is derived sends nothing.
    await control.setPassphrase();
    expect(calls.filter((c) => c.startsWith('set_sync_passphrase'))).toEqual([
      'set_sync_passphrase 同步口令真的很长',
      'set_sync_passphrase 同步口令真的很长',
    ]);
    answer(null);
    await giving;
    expect(state.passphraseBusy).toBe(false);
    expect(state.passphrase).toBe('');
    expect(state.status?.keySet).toBe(true);
    expect(toasts).toEqual(['同步口令已设置']);
    // And the status is asked for anew.
    expect(pending()).toHaveLength(1);
  });

  it('one pass: the counts and the errors as the core gives them, a failure as its text, then the status anew', async () => {
    const { deps, calls, pending } = fakeDeps();
    const state = initialSyncState();
    const control = createSync(deps, state);

    let finish: (result: SyncNowResult) => void = () => undefined;
    deps.syncNowAnswer = () => new Promise((resolve) => (finish = resolve));
    const pass = control.syncNow();
    expect(state.syncing).toBe(true);
    await control.syncNow();
    finish({ exported: 4, imported: 12, errors: ['设备 fedcba98 的同步文件无法解密：同步口令不一致或文件已损坏'] });
    await flush();
    pending()[0]!.resolve(status());
    await pass;
    expect(state.syncing).toBe(false);
    expect(state.syncResult).toBe('写出 4 项，收到 12 项');
    expect(state.syncErrors).toEqual(['设备 fedcba98 的同步文件无法解密：同步口令不一致或文件已损坏']);
    expect(calls).toEqual(['sync_now', 'sync_status']);
    expect(state.status).toEqual(status());

    deps.syncNowAnswer = () => Promise.reject('请先设置同步文件夹');
    const failed = control.syncNow();
    await flush();
    pending()[0]!.resolve(OFF);
    await failed;
    expect(state.syncResult).toBeNull();
    expect(state.syncErrors).toEqual(['请先设置同步文件夹']);
  });

  it('the folder dialog: the chosen folder goes in the form, a cancel leaves it, a failure says so', async () => {
    const { deps, calls, toasts } = fakeDeps();
    const state = initialSyncState();
    const control = createSync(deps, state);
    const form: Pick<Settings, 'syncFolder'> = { syncFolder: '/home/u/旧' };

    deps.pickAnswer = () => Promise.resolve('/home/u/Sync 盘');
    await control.chooseFolder(form);
    expect(form.syncFolder).toBe('/home/u/Sync 盘');
    deps.pickAnswer = () => Promise.resolve(null);
    await control.chooseFolder(form);
    expect(form.syncFolder).toBe('/home/u/Sync 盘');
    deps.pickAnswer = () => Promise.reject('不允许的窗口操作: pickFolder');
    await control.chooseFolder(form);
    expect(form.syncFolder).toBe('/home/u/Sync 盘');
    expect(toasts).toEqual(['无法打开文件夹选择窗口：不允许的窗口操作: pickFolder']);
    expect(calls).toEqual(['pickFolder /home/u/旧', 'pickFolder /home/u/Sync 盘', 'pickFolder /home/u/Sync 盘']);
    expect(state.picking).toBe(false);
  });

  it('listens only while the component is mounted', async () => {
    const { deps, handlers } = fakeDeps();
    const Host = defineComponent({
      setup() {
        useSync(deps);
        return () => h('div');
      },
    });
    const wrapper = mount(Host);
    expect(handlers.has('sync-status')).toBe(true);
    wrapper.unmount();
    expect(handlers.has('sync-status')).toBe(false);
  });
});

/** Settings with sync fields as the core holds them. */
function settingsWith(over: Partial<Settings> = {}): Settings {
  return {
    apiKey: '',
    baseUrl: 'https://api.openai.com/v1',
    model: 'gpt-4o-mini',
    summaryTime: '00:15',
    idleThresholdMin: 5,
    markdownDir: '',
    promptTemplate: '',
    hotkey: 'ctrl+alt+space',
    autostart: false,
    aiAnswerEnabled: true,
    pollIntervalMs: 500,
    theme: 'light',
    weeklySummaryDay: 1,
    weeklySummaryTime: '00:15',
    weeklyPromptTemplate: '',
    dedupScope: 'day',
    windowReleaseMinutes: 3,
    secretDetectorsOff: [],
    secretPatterns: [],
    syncFolder: '',
    deviceName: '',
    reportDevice: '',
    imageBudgetMiB: 2048,
    imageMaxAgeDays: 0,
    entryMaxAgeDays: 0,
    ...over,
  };
}

async function openSettings(configure: (bridge: FakeBridge) => void) {
  const page = await mountPage((b) => {
    let stored: unknown = settingsWith();
    b.commands.set('get_settings', () => stored);
    b.commands.set('save_settings', (args) => {
      stored = args['settings'];
      return null;
    });
    configure(b);
  });
  page.state.view = 'settings';
  await settle();
  return page;
}

interface Findable {
  find(selector: string): { exists(): boolean; text(): string };
}

/** The text of the element, or null when it is not on the page. */
const text = (w: Findable, selector: string): string | null => (w.find(selector).exists() ? w.find(selector).text() : null);

describe('settings view: 多设备同步', () => {
  it('shows the status, the devices and the settings, follows "sync-status" while open, and asks again each time it opens', async () => {
    const { w, bridge, state } = await openSettings((b) => {
      b.commands.set('sync_status', () => status({ devices: [laptop, silentDesk], lastError: '写出失败：磁盘已满' }));
    });
    const section = w.find('.sync-section');
    expect(section.find('.group-title').text()).toBe('多设备同步');
    // After the sections about the journal, at the end of the form.
    expect(w.find('.settings-form').element.lastElementChild).toBe(section.element);
    expect(text(w, '.sync-state')).toBe('同步已开启');
    expect(text(w, '.sync-device-id')).toBe('本设备 01234567');
    expect(w.find('.sync-device-id').attributes('title')).toBe(OWN_ID);
    expect(text(w, '.sync-pending')).toBe('3 项待写出');
    expect(text(w, '.sync-last-error')).toBe('写出失败：磁盘已满');
    expect(text(w, '.sync-progress')).toBeNull();
    expect(text(w, '.key-state')).toBe('已设置');
    expect(text(w, '.sync-set-passphrase')).toBe('重新输入口令');
    expect(w.find('#settings-device-name').attributes('placeholder')).toBe('留空则使用主机名（当前：studio）');
    expect(w.findAll('.sync-device').map((row) => [row.find('.device-name').text(), row.find('.device-last').text(), row.find('.device-received').text(), text(row, '.device-error')])).toEqual([
      ['笔记本', '最近收到更改：2026-12-14 21:05:09', '已收到 42 条', null],
      ['aaaabbbb', '最近收到更改：—', '已收到 0 条', '同步文件不完整（可能仍在传输）'],
    ]);
    expect(w.findAll('#settings-report-device option').map((o) => o.text())).toEqual(['组里的第一台设备', 'studio（本设备）', '笔记本', 'aaaabbbb']);

    bridge.emit('sync-status', status({ devices: [], progress: { done: 30, total: 400 }, keySet: false }));
    await settle();
    expect(text(w, '.sync-progress')).toBe('正在应用其他设备的更改：30 / 400');
    expect(text(w, '.sync-last-error')).toBeNull();
    expect(text(w, '.sync-no-devices')).toBe('还没有看到其他设备');
    expect(text(w, '.key-state')).toBe('未设置');
    expect(text(w, '.sync-set-passphrase')).toBe('设置口令');

    // Markup from another device's name stays text.
    bridge.emit('sync-status', status({ devices: [{ ...laptop, name: '<img src=x onerror="window.__synced=1">' }] }));
    await settle();
    expect(w.find('.sync-device img').exists()).toBe(false);
    expect(text(w, '.device-name')).toBe('<img src=x onerror="window.__synced=1">');

    state.view = 'browse';
    await settle();
    const asked = bridge.commandCalls('sync_status').length;
    state.view = 'settings';
    await settle();
    expect(bridge.commandCalls('sync_status')).toHaveLength(asked + 1);
  });

  it('an older core without sync_status: the section says why, the rest of the view works', async () => {
    const { w, state } = await openSettings((b) => {
      b.commands.set('sync_status', () => {
        throw '未知命令: sync_status';
      });
    });
    expect(text(w, '.sync-load-error')).toBe('读取同步状态失败：未知命令: sync_status');
    expect(text(w, '.sync-state')).toBeNull();
    expect(text(w, '.sync-no-devices')).toBe('还没有看到其他设备');
    expect(w.find('#settings-sync-folder').exists()).toBe(true);
    expect(text(w, '.sync-set-passphrase')).toBe('设置口令');
    expect(state.toast).toBeNull();
  });

  it('the folder from the dialog, the name and the report device are saved with the form; the passphrase never', async () => {
    const { w, bridge, state } = await openSettings((b) => {
      b.commands.set('sync_status', () => status({ devices: [laptop] }));
      b.ops.set('pickFolder', () => '/media/u/同步 盘');
    });
    await w.find('#settings-sync-folder').setValue('/home/u/Sync');
    await w.find('.sync-pick').trigger('click');
    await settle();
    expect(bridge.opCalls('pickFolder').map((c) => c.args)).toEqual([{ path: '/home/u/Sync' }]);
    expect((w.find('#settings-sync-folder').element as HTMLInputElement).value).toBe('/media/u/同步 盘');

    await w.find('#settings-device-name').setValue('书房的台式机');
    await w.find('#settings-report-device').setValue(LAPTOP_ID);
    await w.find('#settings-sync-passphrase').setValue('不要保存这个口令');
    const statusAsks = bridge.commandCalls('sync_status').length;
    await w.find('.settings-save').trigger('click');
    await settle();

    expect(bridge.commandCalls('save_settings').map((c) => c.args['settings'])).toEqual([
      settingsWith({ syncFolder: '/media/u/同步 盘', deviceName: '书房的台式机', reportDevice: LAPTOP_ID }),
    ]);
    expect(bridge.commandCalls('save_settings')[0]!.argsJson).not.toContain('不要保存这个口令');
    expect(state.toast).toBe('设置已保存');
    expect(bridge.commandCalls('sync_status')).toHaveLength(statusAsks + 1);
  });

  it('the passphrase: busy while the key is derived, the core\'s words on failure, cleared and "已设置" after', async () => {
    let keySet = false;
    const { w, bridge } = await openSettings((b) => {
      b.commands.set('sync_status', () => status({ keySet }));
      b.commands.set('set_sync_passphrase', (args) => {
        if (args['passphrase'] !== '同步口令真的很长') throw '同步口令不一致：与同步文件夹里其他设备的口令不同';
        keySet = true;
        return null;
      });
    });
    const field = () => w.find('#settings-sync-passphrase').element as HTMLInputElement;
    expect(field().type).toBe('password');

    await w.find('#settings-sync-passphrase').setValue('短口令');
    await w.find('.sync-set-passphrase').trigger('click');
    await settle();
    expect(text(w, '.passphrase-error')).toBe('同步口令至少需要 8 个字符');
    expect(bridge.commandCalls('set_sync_passphrase')).toHaveLength(0);

    await w.find('#settings-sync-passphrase').setValue('别的组的口令abc');
    await w.find('.sync-set-passphrase').trigger('click');
    await settle();
    expect(text(w, '.passphrase-error')).toBe('同步口令不一致：与同步文件夹里其他设备的口令不同');
    expect(field().value).toBe('别的组的口令abc');

    await w.find('#settings-sync-passphrase').setValue('同步口令真的很长');
    bridge.autoReply = false;
    await w.find('#settings-sync-passphrase').trigger('keydown', { key: 'Enter' });
    await nextTick();
    expect(text(w, '.sync-set-passphrase')).toBe('正在设置…');
    expect(w.find('.sync-set-passphrase').attributes('disabled')).toBeDefined();
    expect(field().disabled).toBe(true);
    expect(text(w, '.passphrase-error')).toBeNull();

    bridge.autoReply = true;
    bridge.answer(bridge.commandCalls('set_sync_passphrase').at(-1)!);
    await settle();
    expect(bridge.commandCalls('set_sync_passphrase').map((c) => c.args)).toEqual([
      { passphrase: '别的组的口令abc' },
      { passphrase: '同步口令真的很长' },
    ]);
    expect(field().value).toBe('');
    expect(field().disabled).toBe(false);
    expect(text(w, '.key-state')).toBe('已设置');
    expect(text(w, '.sync-set-passphrase')).toBe('重新输入口令');
  });

  it('"立即同步" runs one pass, shows what it did and its errors, and reads the status again', async () => {
    let pending = 3;
    const { w, bridge } = await openSettings((b) => {
      b.commands.set('sync_status', () => status({ pending }));
      b.commands.set('sync_now', () => {
        pending = 0;
        return { exported: 3, imported: 8, errors: ['设备 aaaabbbb：同步文件来自更新版本的拾页（格式 2），请升级拾页'] };
      });
    });
    expect(text(w, '.sync-now')).toBe('立即同步');
    bridge.autoReply = false;
    await w.find('.sync-now').trigger('click');
    expect(text(w, '.sync-now')).toBe('同步中…');
    expect(w.find('.sync-now').attributes('disabled')).toBeDefined();
    bridge.autoReply = true;
    bridge.answer(bridge.commandCalls('sync_now')[0]!);
    await settle();
    expect(text(w, '.sync-now')).toBe('立即同步');
    expect(text(w, '.sync-result')).toBe('写出 3 项，收到 8 项');
    expect(w.findAll('.sync-now-error').map((e) => e.text())).toEqual(['设备 aaaabbbb：同步文件来自更新版本的拾页（格式 2），请升级拾页']);
    expect(text(w, '.sync-pending')).toBe('0 项待写出');
  });
});

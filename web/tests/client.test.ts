// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createBridgeTransport } from '../src/api/bridge';
import { argsObject, createApi, type Api } from '../src/api/client';
import type { ReminderInput, SearchHit, Settings } from '../src/api/types';
import { FakeBridge } from './fakeBridge';

const hit: SearchHit = {
  docType: 'entry',
  docId: '12',
  title: '标题',
  content: '内容',
  category: '灵感',
  tags: '["a"]',
  source: 'manual',
  createdAt: '2025-03-07 09:05:00',
  rank: -1.5,
};
const settings = { theme: 'system', apiKey: '' } as Settings;
const weekly: ReminderInput = { title: '周会', note: '带电脑', kind: 'weekly', timeOfDay: '10:00', weekday: 1, fireDate: null };
const once: ReminderInput = { title: '交房租', kind: 'once', timeOfDay: '09:00', fireDate: '2025-04-01' };

type Case = [string, (api: Api) => Promise<unknown>, string, Record<string, unknown>];

// Each operation of the client API: the command it sends and the exact argument object.
const cases: Case[] = [
  ['getSettings', (api) => api.getSettings(), 'get_settings', {}],
  ['saveSettings', (api) => api.saveSettings(settings), 'save_settings', { settings }],
  ['search (default limit)', (api) => api.search('拾页'), 'search', { query: '拾页', limit: 50 }],
  ['search (limit)', (api) => api.search('rust', 5), 'search', { query: 'rust', limit: 5 }],
  ['addEntry', (api) => api.addEntry('一条灵感'), 'add_entry', { content: '一条灵感' }],
  ['updateEntry', (api) => api.updateEntry(7, '', '代码', 'a, b'), 'update_entry', { id: 7, title: '', category: '代码', tags: 'a, b' }],
  [
    'updateEntry (pinned)',
    (api) => api.updateEntry(7, '标题', '', '', true),
    'update_entry',
    { id: 7, title: '标题', category: '', tags: '', pinned: true },
  ],
  [
    'updateEntry (unpinned)',
    (api) => api.updateEntry(7, '', '', '', false),
    'update_entry',
    { id: 7, title: '', category: '', tags: '', pinned: false },
  ],
  ['getImage', (api) => api.getImage(9), 'get_image', { id: 9 }],
  ['copyImage', (api) => api.copyImage(9), 'copy_image', { id: 9 }],
  ['addImage', (api) => api.addImage('/tmp/截图.png'), 'add_image', { path: '/tmp/截图.png' }],
  [
    'previewRetention (extra fields dropped)',
    (api) =>
      api.previewRetention({ imageBudgetMiB: 512, imageMaxAgeDays: 0, entryMaxAgeDays: 30, theme: 'dark' } as Parameters<
        Api['previewRetention']
      >[0]),
    'preview_retention',
    { imageBudgetMiB: 512, imageMaxAgeDays: 0, entryMaxAgeDays: 30 },
  ],
  ['deleteEntries', (api) => api.deleteEntries([3, 5]), 'delete_entries', { ids: [3, 5] }],
  ['previewForget', (api) => api.previewForget({ minutes: 15 }), 'forget_recent', { minutes: 15, preview: true }],
  ['forgetRecent (today)', (api) => api.forgetRecent({ today: true }), 'forget_recent', { today: true }],
  ['getEntry', (api) => api.getEntry(12), 'get_entry', { id: 12 }],
  ['listSummaries', (api) => api.listSummaries(), 'list_summaries', {}],
  ['getSummary', (api) => api.getSummary('2025-W10'), 'get_summary', { date: '2025-W10' }],
  ['getTreeStats', (api) => api.getTreeStats(), 'get_tree_stats', {}],
  ['listEntriesFiltered (nothing given)', (api) => api.listEntriesFiltered(), 'list_entries_filtered', { limit: 20, offset: 0 }],
  [
    'listEntriesFiltered (all given)',
    (api) => api.listEntriesFiltered('链接', 'clipboard', 'http', 10, 30),
    'list_entries_filtered',
    { category: '链接', source: 'clipboard', query: 'http', limit: 10, offset: 30 },
  ],
  [
    'listEntriesFiltered (gaps)',
    (api) => api.listEntriesFiltered(undefined, 'manual', null),
    'list_entries_filtered',
    { source: 'manual', limit: 20, offset: 0 },
  ],
  ['rerunSummary', (api) => api.rerunSummary('2025-03-07'), 'rerun_summary', { date: '2025-03-07' }],
  ['aiAnswer', (api) => api.aiAnswer('问题', [hit]), 'ai_answer', { query: '问题', hits: [hit] }],
  ['aiSearchTerms', (api) => api.aiSearchTerms('借用检查'), 'ai_search_terms', { query: '借用检查' }],
  ['listAiRequests (nothing given)', (api) => api.listAiRequests(), 'list_ai_requests', {}],
  ['listAiRequests (page)', (api) => api.listAiRequests(50, 100), 'list_ai_requests', { limit: 50, offset: 100 }],
  ['copyText', (api) => api.copyText('原文'), 'copy_text', { text: '原文' }],
  ['openUrl', (api) => api.openUrl('https://example.com/'), 'open_url', { url: 'https://example.com/' }],
  ['countTodayEntries', (api) => api.countTodayEntries(), 'count_today_entries', {}],
  ['skippedSecrets', (api) => api.skippedSecrets(), 'skipped_secrets', {}],
  ['getWindowState', (api) => api.getWindowState(), 'get_window_state', {}],
  ['saveWindowState', (api) => api.saveWindowState({ fullWidth: 2160, x: 0, y: -20 }), 'save_window_state', { state: { fullWidth: 2160, x: 0, y: -20 } }],
  ['listReminders', (api) => api.listReminders(), 'list_reminders', {}],
  [
    'addReminder (weekly)',
    (api) => api.addReminder(weekly),
    'add_reminder',
    { title: '周会', note: '带电脑', kind: 'weekly', timeOfDay: '10:00', weekday: 1 },
  ],
  [
    'addReminder (once, extra fields dropped)',
    (api) => api.addReminder({ ...once, id: 99, enabled: true } as ReminderInput),
    'add_reminder',
    { title: '交房租', kind: 'once', timeOfDay: '09:00', fireDate: '2025-04-01' },
  ],
  [
    'updateReminder',
    (api) => api.updateReminder(5, weekly),
    'update_reminder',
    { id: 5, title: '周会', note: '带电脑', kind: 'weekly', timeOfDay: '10:00', weekday: 1 },
  ],
  ['deleteReminder', (api) => api.deleteReminder(5), 'delete_reminder', { id: 5 }],
  ['setReminderEnabled (false)', (api) => api.setReminderEnabled(5, false), 'set_reminder_enabled', { id: 5, enabled: false }],
  ['pauseCapture (minutes)', (api) => api.pauseCapture(15), 'pause_capture', { minutes: 15 }],
  ['pauseCapture (until resumed)', (api) => api.pauseCapture(null), 'pause_capture', { untilResume: true }],
  ['resumeCapture', (api) => api.resumeCapture(), 'resume_capture', {}],
  ['captureStatus', (api) => api.captureStatus(), 'capture_status', {}],
  ['syncStatus', (api) => api.syncStatus(), 'sync_status', {}],
  ['syncNow', (api) => api.syncNow(), 'sync_now', {}],
  [
    'setSyncPassphrase (kept as typed)',
    (api) => api.setSyncPassphrase(' 口令 with spaces '),
    'set_sync_passphrase',
    { passphrase: ' 口令 with spaces ' },
  ],
];

function setUp(reply: (args: Record<string, unknown>) => unknown) {
  const bridge = new FakeBridge();
  for (const [, , command] of cases) bridge.commands.set(command, reply);
  return { bridge, api: createApi(createBridgeTransport(bridge)) };
}

describe('client API', () => {
  it('covers every command of the core', () => {
    const commands = new Set(cases.map(([, , command]) => command));
    expect(commands.size).toBe(37);
    // forget_recent has two calls: the count first, then the deletion.
    expect(Object.keys(createApi(createBridgeTransport(new FakeBridge())))).toHaveLength(38);
  });

  it.each(cases)('%s sends %s with exactly its arguments', async (_name, run, command, args) => {
    const { bridge, api } = setUp(() => null);
    await run(api);
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0]!.name).toBe(command);
    expect(bridge.calls[0]!.args).toStrictEqual(args);
  });

  it.each(cases)('%s resolves with the parsed result', async (_name, run) => {
    const result = { echo: ['結果', 1, true, null] };
    const { api } = setUp(() => result);
    await expect(run(api)).resolves.toStrictEqual(result);
  });

  it.each(cases)('%s rejects with the error text', async (_name, run) => {
    const { api } = setUp(() => {
      throw 'poisoned lock: another task failed inside';
    });
    await expect(run(api)).rejects.toBe('poisoned lock: another task failed inside');
  });

  it('leaves out undefined and null but keeps empty texts, zero and false', () => {
    expect(argsObject({ a: undefined, b: null, c: '', d: 0, e: false, f: [] })).toStrictEqual({ c: '', d: 0, e: false, f: [] });
  });
});

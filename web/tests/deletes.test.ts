import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EntryRow, SearchHit } from '../src/api/types';
import { DELETE_ENTRY_QUESTION, deletedIds, withoutDeleted } from '../src/views/common/entryDeletion';
import { FORGET_CHOICES, forgetQuestion, nothingToForgetText } from '../src/views/settings/useForgetRecent';
import type { FakeBridge } from './fakeBridge';
import { entry } from './entryRows';
import { mountPage, settle, unmountPage } from './mountPage';

type Page = Awaited<ReturnType<typeof mountPage>>;


const asHit = (row: EntryRow): SearchHit => ({
  docType: 'entry',
  docId: String(row.id),
  title: row.rawContent,
  content: row.rawContent,
  category: row.category ?? '',
  tags: '',
  source: row.source,
  createdAt: row.createdAt,
  rank: 0,
});

const report: SearchHit = { ...asHit(entry(0)), docType: 'summary', docId: '2025-03-06', source: 'summary' };

/** A journal behind the commands of both views, with deletes as the core does them. */
function journal(bridge: FakeBridge, rows: EntryRow[]) {
  const live = (): EntryRow[] => rows.filter((row) => !deleted.has(row.id));
  const deleted = new Set<number>();
  bridge.commands.set('list_entries_filtered', (args) => {
    const found = live().filter((row) => args['category'] === undefined || row.category === args['category']);
    const offset = Number(args['offset']);
    return { entries: found.slice(offset, offset + Number(args['limit'])), total: found.length };
  });
  bridge.commands.set('get_tree_stats', () => ({
    totalEntries: live().length,
    byCategory: [],
    bySource: [{ key: 'clipboard', count: live().length }],
    summaryDates: [],
  }));
  bridge.commands.set('count_today_entries', () => live().length);
  bridge.commands.set('list_summaries', () => []);
  bridge.commands.set('list_reminders', () => []);
  bridge.commands.set('search', () => [...live().map(asHit), report]);
  bridge.commands.set('get_entry', (args) => live().find((row) => row.id === args['id']) ?? null);
  bridge.commands.set('delete_entries', (args) => {
    const ids = (args['ids'] as number[]).filter((id) => live().some((row) => row.id === id));
    for (const id of ids) deleted.add(id);
    if (ids.length > 0) bridge.emit('entries-deleted', { ids });
    return { deleted: ids.length };
  });
  /** A delete made elsewhere (the tray's forgetting, the command line). */
  return (ids: number[]) => {
    for (const id of ids) deleted.add(id);
    bridge.emit('entries-deleted', { ids });
  };
}

/** Set by the tests whose journal takes deletes made elsewhere. */
let deleteElsewhere: (ids: number[]) => void = () => undefined;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

const listed = (w: Page['w']) => w.findAll('.entry-item').map((b) => b.attributes('data-entry'));
const results = (w: Page['w']) => w.findAll('.result-item').map((b) => b.attributes('data-doc'));

async function answer(w: Page['w'], yes: boolean): Promise<void> {
  await w.find(`[data-answer="${yes ? 'yes' : 'no'}"]`).trigger('click');
  await settle();
}

describe('deleting an entry', () => {
  it('the browse editor asks first, then closes and the list, counts and today count follow', async () => {
    const rows = [entry(1), entry(2), entry(3)];
    const { w, bridge, state } = await mountPage((b) => void journal(b, rows));
    await w.find('[data-action="full"]').trigger('click');
    await settle();
    await w.find('[data-entry="2"]').trigger('click');
    await settle();

    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    expect(state.confirmation).toBe(DELETE_ENTRY_QUESTION);
    await answer(w, false);
    expect(bridge.commandCalls('delete_entries')).toHaveLength(0);
    expect(w.find('.entry-editor').exists()).toBe(true);

    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    await answer(w, true);
    expect(bridge.commandCalls('delete_entries').map((c) => c.args)).toEqual([{ ids: [2] }]);
    expect(state.toast).toBe('已删除');
    expect(w.find('.entry-editor').exists()).toBe(false);
    expect(listed(w)).toEqual(['1', '3']);
    expect(w.find('[data-node="all"] .count').text()).toBe('2');
    expect(w.find('.today-count').text()).toBe('今日收集 2 条');
  });

  it('a delete made elsewhere closes the editor of a deleted entry and moves back from a page past the end', async () => {
    const rows = Array.from({ length: 21 }, (_, i) => entry(i + 1));
    const { w } = await mountPage((b) => {
      deleteElsewhere = journal(b, rows);
    });
    await w.find('[data-action="full"]').trigger('click');
    await settle();
    await w.find('.pager-next').trigger('click');
    await settle();
    expect(listed(w)).toEqual(['21']);
    await w.find('[data-entry="21"]').trigger('click');
    await settle();

    deleteElsewhere([21]);
    await settle();
    expect(w.find('.entry-editor').exists()).toBe(false);
    expect(w.find('.pager').exists()).toBe(false);
    expect(listed(w)).toHaveLength(20);
    expect(w.find('[data-node="all"] .count').text()).toBe('20');

    // The editor of an entry that stays, stays.
    await w.find('[data-entry="5"]').trigger('click');
    await settle();
    deleteElsewhere([7]);
    await settle();
    expect(w.find('.entry-editor').exists()).toBe(true);
  });

  it('the search detail pane deletes its entry; the results lose it, reports stay', async () => {
    const rows = [entry(1), entry(2)];
    const { w, bridge, state } = await mountPage((b) => {
      deleteElsewhere = journal(b, rows);
    });
    await w.find('#search-input').setValue('原文');
    vi.advanceTimersByTime(250);
    await settle();
    expect(results(w)).toEqual(['entry:1', 'entry:2', 'summary:2025-03-06']);
    await w.find('[data-doc="entry:1"]').trigger('click');
    await settle();
    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    expect(state.confirmation).toBe(DELETE_ENTRY_QUESTION);
    await answer(w, true);
    expect(bridge.commandCalls('delete_entries').map((c) => c.args)).toEqual([{ ids: [1] }]);
    expect(w.find('.entry-editor').exists()).toBe(false);
    expect(results(w)).toEqual(['entry:2', 'summary:2025-03-06']);
    // No new search runs, so an emptied list never sets off the AI fallback.
    expect(bridge.commandCalls('search')).toHaveLength(1);

    await w.find('[data-doc="entry:2"]').trigger('click');
    await settle();
    deleteElsewhere([2]);
    await settle();
    expect(w.find('.entry-editor').exists()).toBe(false);
    expect(results(w)).toEqual(['summary:2025-03-06']);
  });
});

describe('forgetting the recent entries', () => {
  function forgetting(bridge: FakeBridge, count: number) {
    bridge.commands.set('forget_recent', (args) => {
      if (args['preview'] === true) return { count };
      return { deleted: count };
    });
  }

  it('says how many entries go for each choice and that reports keep their text', () => {
    expect(FORGET_CHOICES.map((choice) => [choice.label, forgetQuestion(choice, 3)])).toEqual([
      ['15 分钟', '将删除最近 15 分钟内的 3 条记录。已生成的日报、周报中的文字不会改变。'],
      ['1 小时', '将删除最近 1 小时内的 3 条记录。已生成的日报、周报中的文字不会改变。'],
      ['今天', '将删除今天的 3 条记录。已生成的日报、周报中的文字不会改变。'],
    ]);
    expect(FORGET_CHOICES.map((choice) => nothingToForgetText(choice))).toEqual([
      '最近 15 分钟内没有记录',
      '最近 1 小时内没有记录',
      '今天没有记录',
    ]);
  });

  it('the settings view counts first, asks, and deletes only when confirmed', async () => {
    let count = 3;
    const { w, bridge, state } = await mountPage((b) => forgetting(b, count));
    state.view = 'settings';
    await settle();
    expect(w.findAll('[data-forget]').map((b) => b.text())).toEqual(['15 分钟', '1 小时', '今天']);

    await w.find('[data-forget="forget-recent-15m"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('forget_recent').map((c) => c.args)).toEqual([{ minutes: 15, preview: true }]);
    expect(state.confirmation).toBe('将删除最近 15 分钟内的 3 条记录。已生成的日报、周报中的文字不会改变。');
    await answer(w, false);
    expect(bridge.commandCalls('forget_recent')).toHaveLength(1);

    await w.find('[data-forget="forget-recent-1h"]').trigger('click');
    await settle();
    await answer(w, true);
    expect(bridge.commandCalls('forget_recent').slice(1).map((c) => c.args)).toEqual([
      { minutes: 60, preview: true },
      { minutes: 60 },
    ]);
    expect(state.toast).toBe('已删除 3 条记录');

    count = 0;
    forgetting(bridge, count);
    await w.find('[data-forget="forget-recent-today"]').trigger('click');
    await settle();
    expect(state.confirmation).toBeNull();
    expect(state.toast).toBe('今天没有记录');
    expect(bridge.commandCalls('forget_recent').at(-1)!.args).toEqual({ today: true, preview: true });
  });

  it("the tray's items open the settings view with the same question", async () => {
    const { w, bridge, state } = await mountPage((b) => forgetting(b, 4));
    bridge.emit('forget-recent-today');
    await settle();
    expect(state.view).toBe('settings');
    expect(state.confirmation).toBe('将删除今天的 4 条记录。已生成的日报、周报中的文字不会改变。');
    await answer(w, true);
    expect(bridge.commandCalls('forget_recent').map((c) => c.args)).toEqual([
      { today: true, preview: true },
      { today: true },
    ]);
    expect(state.pendingForget).toBeNull();

    // Again while the settings view is open.
    bridge.emit('forget-recent-15m');
    await settle();
    expect(state.confirmation).toBe('将删除最近 15 分钟内的 4 条记录。已生成的日报、周报中的文字不会改变。');
  });
});

describe('the "entries-deleted" payload', () => {
  it.each([
    ['ids', { ids: [3, 1] }, [1, 3]],
    ['a count only', { count: 2 }, null],
    ['not ids', { ids: ['1'] }, null],
    ['nothing', null, null],
  ])('%s', (_name, payload, expected) => {
    const ids = deletedIds(payload);
    expect(ids === null ? null : [...ids].sort()).toEqual(expected);
  });

  it('keeps report hits and every entry that stayed', () => {
    const hits = [asHit(entry(1)), report, asHit(entry(2))];
    expect(withoutDeleted(hits, new Set([2])).map((h) => h.docId)).toEqual(['1', '2025-03-06']);
  });
});

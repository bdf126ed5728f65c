import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EntryRow } from '../src/api/types';
import type { FakeBridge } from './fakeBridge';
import { entry } from './entryRows';
import { changesSent, mountPage, releaseAndRestart, settle, unmountPage } from './mountPage';


/** A small journal behind the browse commands: filters by category, source and a substring. */
function journal(bridge: FakeBridge, rows: EntryRow[]) {
  let nextId = rows.length + 1;
  const matches = (row: EntryRow, args: Record<string, unknown>): boolean =>
    (args['category'] === undefined || row.category === args['category']) &&
    (args['source'] === undefined || row.source === args['source']) &&
    (args['query'] === undefined || row.rawContent.includes(String(args['query']).trim()));
  bridge.commands.set('list_entries_filtered', (args) => {
    const found = rows.filter((row) => matches(row, args));
    const offset = Number(args['offset']);
    return { entries: found.slice(offset, offset + Number(args['limit'])), total: found.length };
  });
  bridge.commands.set('get_tree_stats', () => {
    const count = (key: (row: EntryRow) => string) => {
      const counts = new Map<string, number>();
      for (const row of rows) counts.set(key(row), (counts.get(key(row)) ?? 0) + 1);
      return [...counts].map(([k, c]) => ({ key: k, count: c }));
    };
    return { totalEntries: rows.length, byCategory: count((r) => r.category ?? ''), bySource: count((r) => r.source), summaryDates: [] };
  });
  bridge.commands.set('count_today_entries', () => rows.length);
  bridge.commands.set('add_entry', (args) => {
    const row = entry(nextId++, { rawContent: String(args['content']), source: 'manual' });
    rows.push(row);
    return row;
  });
  bridge.commands.set('update_entry', (args) => {
    const row = rows.find((r) => r.id === args['id'])!;
    row.title = String(args['title']) || null;
    row.category = String(args['category']) || null;
    row.tags = JSON.stringify(String(args['tags']).split(',').map((t) => t.trim()).filter(Boolean));
    return null;
  });
  bridge.commands.set('list_summaries', () => []);
  bridge.commands.set('list_reminders', () => []);
  return rows;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

async function openBrowse(rows: EntryRow[], configure: (bridge: FakeBridge) => void = () => undefined) {
  const page = await mountPage((b) => {
    journal(b, rows);
    configure(b);
  });
  await page.w.find('[data-action="full"]').trigger('click');
  await settle();
  return page;
}

const count = (w: Awaited<ReturnType<typeof mountPage>>['w'], node: string) =>
  w.find(`[data-node="${node}"] .count`).text();

describe('browse view', () => {
  it('counts by category and source, filters by node, and files a quick note under 灵感 at once', async () => {
    const rows = [
      entry(1, { category: '代码' }),
      entry(2, { category: '代码', source: 'manual' }),
      entry(3, { category: '链接' }),
      entry(4),
    ];
    const { w, bridge, state } = await openBrowse(rows);
    expect([count(w, 'all'), count(w, 'category:代码'), count(w, 'category:灵感'), count(w, 'source:clipboard'), count(w, 'source:manual')]).toEqual(['4', '2', '0', '3', '1']);
    expect(w.find('.today-count').text()).toBe('今日收集 4 条');
    expect(w.findAll('.entry-item')).toHaveLength(4);

    await w.find('[data-node="category:代码"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args).toEqual({ category: '代码', limit: 20, offset: 0 });
    expect(w.findAll('.entry-item').map((b) => b.attributes('data-entry'))).toEqual(['1', '2']);
    expect(w.find('.quick-note').exists()).toBe(false);

    await w.find('[data-node="category:灵感"]').trigger('click');
    await settle();
    expect(w.find('.entry-list-pane').text()).toContain('该分类下暂无条目');
    const note = w.find('.quick-note input');
    await note.setValue('  新想法 ');
    await note.trigger('keydown', { key: 'Enter' });
    await settle();
    expect(bridge.commandCalls('add_entry')[0]!.args).toEqual({ content: '新想法' });
    expect(bridge.commandCalls('update_entry')[0]!.args).toEqual({ id: 5, title: '', category: '灵感', tags: '' });
    expect(state.toast).toBe('已添加灵感');
    expect([count(w, 'category:灵感'), count(w, 'source:manual')]).toEqual(['1', '2']);
    expect(w.findAll('.entry-item').map((b) => b.attributes('data-entry'))).toEqual(['5']);
  });

  it('pages by 20: no pager at 20, "1 / 2（共 21 条）" at 21, and a typed query starts at page 1', async () => {
    const rows = Array.from({ length: 20 }, (_, i) => entry(i + 1));
    const { w, bridge } = await openBrowse(rows);
    expect(w.find('.pager').exists()).toBe(false);

    for (let id = 21; id <= 61; id++) rows.push(entry(id, { rawContent: id === 61 ? 'needle' : `原文${id}` }));
    await w.find('[data-node="all"]').trigger('click');
    await settle();
    expect(w.find('.pager-text').text()).toBe('1 / 4（共 61 条）');
    expect(w.find('.pager-prev').attributes('disabled')).toBeDefined();
    await w.find('.pager-next').trigger('click');
    await settle();
    await w.find('.pager-next').trigger('click');
    await settle();
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args).toEqual({ limit: 20, offset: 40 });
    expect(w.find('.pager-text').text()).toBe('3 / 4（共 61 条）');

    await w.find('.list-search input').setValue('needle');
    vi.advanceTimersByTime(250);
    await settle();
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args).toEqual({ query: 'needle', limit: 20, offset: 0 });
    expect(w.findAll('.entry-item').map((b) => b.attributes('data-entry'))).toEqual(['61']);
    expect(w.find('.pager').exists()).toBe(false);
  });

  it('the editor starts from the stored tags (empty unless a JSON array) and saves them as typed', async () => {
    const rows = [entry(1, { title: '一', tags: '["a","b"]', category: '代码' }), entry(2, { tags: 'a,b' }), entry(3, { tags: '[]' })];
    const { w, bridge, state } = await openBrowse(rows);
    // The list shows tags as tags, and nothing at all for an entry without any.
    const listedTags = () =>
      w.findAll('.entry-item').map((row) => [row.attributes('data-entry'), row.find('.item-meta').text()]);
    expect(listedTags()).toEqual([
      ['1', '2025-03-07 09:05#a #b'],
      ['2', '2025-03-07 09:05'],
      ['3', '2025-03-07 09:05'],
    ]);
    expect(w.findAll('.entry-item .item-meta > *').map((span) => span.text())).toEqual([
      '2025-03-07 09:05',
      '#a #b',
      '2025-03-07 09:05',
      '2025-03-07 09:05',
    ]);
    await w.find('[data-entry="2"]').trigger('click');
    await settle();
    expect(w.find('.pane-title').text()).toBe('（无标题）');
    expect(w.find('#entry-2-tags').exists()).toBe(false);
    await w.find('.more-toggle').trigger('click');
    expect(w.find('.more-toggle').text()).toBe('收起 ▴');
    expect((w.find('#entry-2-tags').element as HTMLInputElement).value).toBe('');
    await w.find('[data-action="back"]').trigger('click');

    await w.find('[data-entry="1"]').trigger('click');
    await settle();
    await w.find('.more-toggle').trigger('click');
    expect((w.find('#entry-1-tags').element as HTMLInputElement).value).toBe('a, b');
    expect((w.find('#entry-1-category').element as HTMLSelectElement).value).toBe('代码');
    await w.find('#entry-1-tags').setValue('x, y ,z');
    await w.find('#entry-1-title').setValue('改过');
    await w.find('[data-action="save"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('update_entry')[0]!.args).toEqual({ id: 1, title: '改过', category: '代码', tags: 'x, y ,z' });
    expect(state.toast).toBe('已保存');
    expect(w.find('[data-entry="1"] .item-title').text()).toBe('改过');
    expect(w.find('[data-entry="1"] .item-tags').text()).toBe('#x #y #z');
  });

  it('the entry list\'s answer streams in, and "停止" stops it with the text that came', async () => {
    const rows = [entry(1, { category: '代码', rawContent: 'rust code' })];
    const { w, bridge, state } = await openBrowse(rows, (b) => {
      b.commands.set('cancel_ai_answer', () => null);
      b.heldCommands.add('ai_answer');
    });
    await w.find('[data-node="category:代码"]').trigger('click');
    await settle();
    await w.find('.list-search input').setValue('rust');
    vi.advanceTimersByTime(250);
    await settle();
    await w.find('.list-search .primary').trigger('click');
    await settle();
    const asked = bridge.commandCalls('ai_answer').at(-1)!;
    const requestId = String(asked.args['requestId']);
    expect(w.find('.answer-waiting-text').text()).toBe('正在基于当前节点内命中的结果生成回答…');
    bridge.emit('ai-answer-delta', { requestId, text: '借用' });
    bridge.emit('ai-answer-delta', { requestId, text: '检查' });
    await settle();
    expect(w.find('.ai-answer').text()).toBe('借用检查');

    await w.find('[data-action="stop-answer"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('cancel_ai_answer').map((c) => c.args)).toEqual([{ requestId }]);
    bridge.answer(asked, { ok: false, value: '已停止' });
    await settle();
    expect([w.find('.ai-answer').text(), w.find('.answer-note').text(), state.toast]).toEqual(['借用检查', '回答已停止', null]);
  });

  it('a miss inside a node asks the AI and looks through all entries; a newer query drops it', async () => {
    const rows = [entry(1, { category: '代码', rawContent: 'rust code' }), entry(2, { category: '文章', rawContent: 'rust essay' })];
    const { w, bridge } = await openBrowse(rows, (b) => {
      b.commands.set('ai_search_terms', () => ['rust', 'essay']);
      b.commands.set('ai_answer', () => '答');
    });
    await w.find('[data-node="category:代码"]').trigger('click');
    await settle();
    await w.find('.list-search input').setValue('铁锈');
    vi.advanceTimersByTime(250);
    await settle();
    const lookups = bridge.commandCalls('list_entries_filtered').slice(-2).map((c) => c.args);
    expect(lookups).toEqual([
      { query: 'rust', limit: 5, offset: 0 },
      { query: 'essay', limit: 5, offset: 0 },
    ]);
    expect(w.findAll('.entry-item').map((b) => b.attributes('data-entry'))).toEqual(['1', '2']);
    const hits = bridge.commandCalls('ai_answer')[0]!.args['hits'] as Array<Record<string, unknown>>;
    expect(hits.map((h) => [h['docType'], h['docId'], h['title'], h['rank']])).toEqual([
      ['entry', '1', 'rust code', 0],
      ['entry', '2', 'rust essay', 0],
    ]);
    expect(w.find('.ai-answer').text()).toBe('答');
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('category:代码');

    // The terms arrive after the user typed on: the list stays as the newer query left it.
    bridge.autoReply = false;
    await w.find('.list-search input').setValue('铁锈2');
    vi.advanceTimersByTime(250);
    await settle();
    bridge.answer(bridge.commandCalls('list_entries_filtered').at(-1)!);
    await settle();
    await w.find('.list-search input').setValue('铁锈3');
    bridge.answer(bridge.commandCalls('ai_search_terms').at(-1)!);
    await settle();
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args['query']).toBe('铁锈2');
    expect(w.find('.entry-list-pane').text()).toContain('没有匹配的条目');
  });

  it('ticks the clock every second and refreshes the today count every 30 s', async () => {
    const rows = [entry(1)];
    const { w } = await openBrowse(rows);
    expect(w.find('.clock').text()).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    rows.push(entry(2));
    vi.advanceTimersByTime(29_000);
    await settle();
    expect(w.find('.today-count').text()).toBe('今日收集 1 条');
    vi.advanceTimersByTime(1_000);
    await settle();
    expect(w.find('.today-count').text()).toBe('今日收集 2 条');
  });

  it('reads again what arrived from other devices: counts and page for entries, the lists for reminders and reports', async () => {
    const rows = [entry(1, { category: '代码' }), entry(2)];
    const summaries: Array<{ date: string }> = [];
    const reminders: Array<Record<string, unknown>> = [];
    const report = (date: string) => ({ date, content: '# ' + date, markdownPath: '', status: 'done', createdAt: date + ' 00:15:00' });
    const { w, bridge } = await openBrowse(rows, (b) => {
      b.commands.set('list_summaries', () => summaries);
      b.commands.set('list_reminders', () => reminders);
    });
    const asked = () =>
      ['get_tree_stats', 'list_entries_filtered', 'list_summaries', 'list_reminders'].map((name) => bridge.commandCalls(name).length);
    const before = asked();

    rows.push(entry(3, { category: '代码', rawContent: '<b>另一台设备</b>' }));
    bridge.emit('sync-applied', { entries: 1, reminders: 0, reports: 0 });
    await settle();
    expect([count(w, 'all'), count(w, 'category:代码')]).toEqual(['3', '2']);
    expect(w.findAll('.entry-item').map((b) => b.attributes('data-entry'))).toEqual(['1', '2', '3']);
    expect(w.find('[data-entry="3"] b').exists()).toBe(false);
    expect(asked()).toEqual([before[0]! + 1, before[1]! + 1, before[2], before[3]]);

    summaries.push(report('2026-12-13'), report('2026-W50'));
    reminders.push({ id: 1, title: '周会', note: '', kind: 'weekly', timeOfDay: '10:00', weekday: 1, fireDate: null, nextFireAt: '2026-12-15 10:00:00', enabled: true, lastFiredAt: null, createdAt: '2026-12-14 09:00:00' });
    bridge.emit('sync-applied', { entries: 0, reminders: 1, reports: 2 });
    await settle();
    expect([count(w, 'sumdaily'), count(w, 'sumweekly'), count(w, 'rem:recurring')]).toEqual(['1', '1', '1']);
    expect(asked()).toEqual([before[0]! + 1, before[1]! + 1, before[2]! + 1, before[3]! + 1]);
    expect(bridge.calls.filter((c) => c.kind === 'invoke').map((c) => c.name)).not.toContain('sync_status');
  });

  it('footer buttons open settings and about', async () => {
    const { w, state } = await openBrowse([]);
    await w.find('[data-action="settings"]').trigger('click');
    expect(state.view).toBe('settings');
    state.view = 'browse';
    await settle();
    await w.find('[data-action="about"]').trigger('click');
    expect(state.view).toBe('about');
  });
});

describe('browse view after the shell released the page', () => {
  const ids = (w: Awaited<ReturnType<typeof mountPage>>['w']) => w.findAll('.entry-item').map((b) => b.attributes('data-entry'));
  const value = (w: Awaited<ReturnType<typeof mountPage>>['w'], selector: string) =>
    (w.find(selector).element as HTMLInputElement).value;

  it('comes back on the node and page it was on, with the unsaved note and both scrolls, reading only that page', async () => {
    const rows = Array.from({ length: 45 }, (_, i) => entry(i + 1, { category: '灵感' }));
    const { w } = await openBrowse(rows);
    await w.find('[data-node="category:灵感"]').trigger('click');
    await settle();
    await w.find('.pager-next').trigger('click');
    await settle();
    await w.find('.quick-note input').setValue('半句 <i>想法</i>');
    w.find('.list-scroll').element.scrollTop = 200;
    w.find('.tree').element.scrollTop = 40;

    const again = await releaseAndRestart((b) => journal(b, rows));
    expect(again.state).toMatchObject({ view: 'browse', compact: false });
    expect(again.w.find('.tree-row.active').attributes('data-node')).toBe('category:灵感');
    expect(again.w.find('.pager-text').text()).toBe('2 / 3（共 45 条）');
    expect(ids(again.w)).toEqual(rows.slice(20, 40).map((row) => String(row.id)));
    expect(value(again.w, '.quick-note input')).toBe('半句 <i>想法</i>');
    expect([again.w.find('.list-scroll').element.scrollTop, again.w.find('.tree').element.scrollTop]).toEqual([200, 40]);
    expect(again.bridge.commandCalls('list_entries_filtered').map((c) => c.args)).toEqual([
      { category: '灵感', limit: 20, offset: 20 },
    ]);
    expect(changesSent(again.bridge)).toEqual([]);
    // The window kept its size while the page was away.
    expect(again.bridge.actions()).toEqual([]);
  });

  it.each([
    ['still there', true],
    ['deleted meanwhile', false],
  ])('the query and the entry open in the editor with its unsaved fields, %s', async (_what, exists) => {
    const rows = [entry(1, { rawContent: 'needle one' }), entry(2), entry(3, { rawContent: 'needle three', title: '旧' })];
    const { w } = await openBrowse(rows);
    await w.find('.list-search input').setValue('needle');
    vi.advanceTimersByTime(250);
    await settle();
    await w.find('[data-entry="3"]').trigger('click');
    await settle();
    await w.find('#entry-3-title').setValue('改了一半');

    const remaining = exists ? rows : rows.filter((row) => row.id !== 3);
    const again = await releaseAndRestart((b) => {
      journal(b, remaining);
      b.commands.set('get_entry', (args) => {
        const row = remaining.find((r) => r.id === args['id']);
        if (!row) throw '条目不存在';
        return row;
      });
    });
    if (exists) {
      expect(value(again.w, '#entry-3-title')).toBe('改了一半');
      await again.w.find('[data-action="back"]').trigger('click');
    }
    expect(value(again.w, '.list-search input')).toBe('needle');
    expect(ids(again.w)).toEqual(exists ? ['1', '3'] : ['1']);
    expect(again.state.toast).toBeNull();
    expect(changesSent(again.bridge)).toEqual([]);
  });

  it.each([
    ['a report that is gone', { kind: 'report', key: '2025-01-01' }, 1],
    ['a reminder that is gone', { kind: 'reminder', id: 9 }, 1],
    ['a category the tree does not have', { kind: 'category', category: '<b>x</b>' }, 1],
    ['a node of another shape', { kind: 'category' }, 1],
    ['a page and query of the wrong type', { kind: 'all' }, 'two'],
  ])('falls back to all entries for %s', async (_what, node, page) => {
    const rows = [entry(1), entry(2)];
    const { w, state, bridge } = await mountPage((b) => {
      journal(b, rows);
      b.keptPage = JSON.stringify({
        version: 1,
        parts: { frame: { view: 'browse', compact: false }, browse: { node, page, query: 7, note: null } },
      });
    });
    await settle();
    expect(state.view).toBe('browse');
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('all');
    expect(ids(w)).toEqual(['1', '2']);
    expect(value(w, '.list-search input')).toBe('');
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args).toEqual({ limit: 20, offset: 0 });
    expect(state.toast).toBeNull();
  });
});

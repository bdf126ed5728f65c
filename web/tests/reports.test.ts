import { afterEach, describe, expect, it } from 'vitest';
import type { SummaryRow } from '../src/api/types';
import { todayText } from '../src/lib/display';
import type { FakeBridge } from './fakeBridge';
import { mountPage, settle, unmountPage } from './mountPage';

const report = (date: string, content: string = `# ${date}\n- 一\n- 二`): SummaryRow => ({
  date,
  content,
  markdownPath: `/home/u/Documents/Shiye/daily/${date}.md`,
  status: 'done',
  createdAt: `${date.slice(0, 10)} 00:15:02`,
});

function reportStore(bridge: FakeBridge, rows: SummaryRow[]) {
  bridge.commands.set('list_summaries', () => [...rows].sort((a, b) => b.date.localeCompare(a.date)));
  bridge.commands.set('get_summary', (args) => {
    const row = rows.find((r) => r.date === args['date']);
    if (!row) throw '没有该汇总';
    return row;
  });
  bridge.commands.set('rerun_summary', (args) => {
    const row = report(String(args['date']), '## 重新生成');
    rows.splice(0, rows.length, ...rows.filter((r) => r.date !== row.date), row);
    return row;
  });
  bridge.commands.set('open_url', () => null);
  bridge.commands.set('list_entries_filtered', () => ({ entries: [], total: 0 }));
  bridge.commands.set('get_tree_stats', () => ({ totalEntries: 0, byCategory: [], bySource: [], summaryDates: [] }));
  bridge.commands.set('count_today_entries', () => 0);
  bridge.commands.set('list_reminders', () => []);
}

afterEach(unmountPage);

async function openReports(rows: SummaryRow[]) {
  const page = await mountPage((b) => reportStore(b, rows));
  await page.w.find('[data-action="full"]').trigger('click');
  await settle();
  return page;
}

describe('reports', () => {
  it('splits daily and weekly lists, shows one report rendered, and keeps its markup inert', async () => {
    const evil = '# 标题 <img src=x onerror="window.__pwned=1">\n<script>window.__pwned=2</script>\n[链接](https://example.com/a) [坏](javascript:alert(1))';
    const rows = [report('2025-03-06'), report('2025-W10'), report('2025-03-07', evil)];
    const { w, bridge, state } = await openReports(rows);
    expect([w.find('[data-node="sumdaily"] .count').text(), w.find('[data-node="sumweekly"] .count').text()]).toEqual(['2', '1']);

    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();
    const items = w.findAll('.report-item');
    expect(items.map((i) => i.find('.item-title').text())).toEqual(['每日汇总 2025-03-07', '每日汇总 2025-03-06']);
    expect(items[0]!.find('.item-meta').text()).toBe('生成于 2025-03-07 00:15');
    expect(items[0]!.find('img').exists()).toBe(false);

    await items[0]!.trigger('click');
    await settle();
    const body = w.find('.report-body');
    expect(w.find('.report-pane .pane-title').text()).toBe('每日汇总 2025-03-07');
    expect(w.find('.report-path').text()).toBe('/home/u/Documents/Shiye/daily/2025-03-07.md');
    expect(body.find('h1').text()).toBe('标题 <img src=x onerror="window.__pwned=1">');
    expect(body.findAll('img, script')).toHaveLength(0);
    expect(body.findAll('a').map((a) => a.attributes('href'))).toEqual(['https://example.com/a']);
    expect((window as unknown as Record<string, unknown>)['__pwned']).toBeUndefined();
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('sumdaily');

    await body.find('a').trigger('click');
    await settle();
    expect(bridge.commandCalls('open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/a' }]);

    await w.find('[data-node="sumweekly"]').trigger('click');
    await settle();
    expect(w.findAll('.report-item .item-title').map((t) => t.text())).toEqual(['每周汇总 2025-W10']);
    expect(state.toast).toBeNull();
  });

  it('reruns from the pane and from the tree button, which takes today', async () => {
    const rows = [report('2025-03-06')];
    const { w, bridge, state } = await openReports(rows);
    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();
    await w.find('[data-report="2025-03-06"]').trigger('click');
    await settle();

    bridge.autoReply = false;
    await w.find('[data-action="rerun"]').trigger('click');
    await settle();
    expect(state.toast).toBe('正在重新生成每日汇总 2025-03-06，可能需要几十秒…');
    expect(w.find('[data-action="rerun"]').text()).toBe('生成中…');
    expect(w.find('[data-action="rerun-today"]').attributes('disabled')).toBeDefined();
    bridge.autoReply = true;
    bridge.answer(bridge.commandCalls('rerun_summary')[0]!);
    await settle();
    expect(state.toast).toBe('已重新生成每日汇总 2025-03-06');
    expect(w.find('.report-body').html()).toContain('<h2>重新生成</h2>');
    expect(w.find('[data-action="rerun"]').text()).toBe('重新生成');

    await w.find('[data-action="rerun-today"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('rerun_summary').at(-1)!.args).toEqual({ date: todayText() });
    expect(state.toast).toBe(`已重新生成每日汇总 ${todayText()}`);
    expect(w.find('[data-node="sumdaily"] .count').text()).toBe('2');
    // The tree button does not open the row; the pane still shows the report it showed.
    expect(w.find('.report-pane .pane-title').text()).toBe('每日汇总 2025-03-06');

    bridge.commands.set('rerun_summary', () => {
      throw '未配置 API Key';
    });
    await w.find('[data-action="rerun"]').trigger('click');
    await settle();
    expect(state.toast).toBe('重跑失败：未配置 API Key');
  });

  it('follows the scheduler: spinners while a report is made, the new text when it is done', async () => {
    const rows = [report('2025-03-06')];
    const { w, bridge } = await openReports(rows);
    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();
    await w.find('[data-report="2025-03-06"]').trigger('click');
    await settle();
    const rerunToday = () => w.find('[data-action="rerun-today"]');

    bridge.emit('summary-started', '2025-03-06');
    await settle();
    expect(rerunToday().attributes('disabled')).toBeDefined();
    expect(rerunToday().attributes('title')).toBe('正在生成汇总…');
    expect(rerunToday().find('.spinner').exists()).toBe(true);

    const fresh = report('2025-03-06', '**新的**');
    rows.splice(0, 1, fresh);
    bridge.emit('summary-done', fresh);
    await settle();
    expect(rerunToday().attributes('disabled')).toBeUndefined();
    expect(rerunToday().attributes('title')).toBe('重新生成今天汇总');
    expect(w.find('.report-body').html()).toContain('<strong>新的</strong>');

    bridge.emit('summary-started', '2025-W10');
    await settle();
    expect(w.find('[data-node="sumweekly"] .weekly-busy').attributes('title')).toBe('正在生成周报…');
    expect(rerunToday().attributes('disabled')).toBeUndefined();
    bridge.emit('summary-failed', '2025-W09');
    await settle();
    expect(w.find('.weekly-busy').exists()).toBe(true);
    bridge.emit('summary-failed', '2025-W10');
    await settle();
    expect(w.find('.weekly-busy').exists()).toBe(false);
  });

  it('shows the part being made in the report it is made for, until that report is done or failed', async () => {
    const rows = [report('2025-W10'), report('2025-03-06')];
    const { w, bridge } = await openReports(rows);
    await w.find('[data-node="sumweekly"]').trigger('click');
    await settle();
    await w.find('[data-report="2025-W10"]').trigger('click');
    await settle();
    const progress = () => (w.find('.report-progress').exists() ? w.find('.report-progress').text() : null);
    expect(progress()).toBeNull();

    bridge.emit('summary-started', '2025-W10');
    bridge.emit('summary-progress', { key: '2025-W10', part: 1, parts: 3 });
    await settle();
    expect(progress()).toBe('正在生成第 1 / 3 部分…');
    bridge.emit('summary-progress', { key: '2025-W10', part: 2, parts: 3 });
    await settle();
    expect(progress()).toBe('正在生成第 2 / 3 部分…');
    // Another report's progress is not this one's.
    bridge.emit('summary-progress', { key: '2025-03-06', part: 1, parts: 2 });
    await settle();
    expect(progress()).toBeNull();
    bridge.emit('summary-progress', { key: '2025-W10', part: null, parts: 3 });
    await settle();
    expect(progress()).toBe('3 个部分已完成，正在汇总成文…');

    bridge.emit('summary-done', report('2025-W10', '## 新周报'));
    await settle();
    expect(progress()).toBeNull();
    expect(w.find('.report-body').html()).toContain('<h2>新周报</h2>');

    bridge.emit('summary-progress', { key: '2025-W10', part: 1, parts: 3 });
    await settle();
    bridge.emit('summary-failed', '2025-W10');
    await settle();
    expect(progress()).toBeNull();
  });

  it('a report made in parts that is not listed yet shows its progress above the list of its period', async () => {
    const { w, bridge } = await openReports([report('2025-03-05')]);
    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();
    const progress = () => (w.find('.report-list .report-progress').exists() ? w.find('.report-list .report-progress').text() : null);

    bridge.emit('summary-started', '2025-03-06');
    bridge.emit('summary-progress', { key: '2025-03-06', part: 2, parts: 5 });
    await settle();
    expect(progress()).toBe('每日汇总 2025-03-06：正在生成第 2 / 5 部分…');
    await w.find('[data-node="sumweekly"]').trigger('click');
    await settle();
    expect(progress()).toBeNull();
    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();

    bridge.emit('summary-done', report('2025-03-06'));
    await settle();
    expect(progress()).toBeNull();
  });

  it('reports from other devices: the lists and the report on screen are read again', async () => {
    const rows = [report('2025-03-06')];
    const { w, bridge } = await openReports(rows);
    await w.find('[data-node="sumdaily"]').trigger('click');
    await settle();
    await w.find('[data-report="2025-03-06"]').trigger('click');
    await settle();

    rows.splice(0, 1, report('2025-03-06', '## 另一台设备写的'), report('2025-03-07'), report('2025-W10'));
    bridge.emit('sync-applied', { entries: 0, reminders: 0, reports: 3 });
    await settle();
    expect([w.find('[data-node="sumdaily"] .count').text(), w.find('[data-node="sumweekly"] .count').text()]).toEqual(['2', '1']);
    expect(w.find('.report-pane .pane-title').text()).toBe('每日汇总 2025-03-06');
    expect(w.find('.report-body').html()).toContain('<h2>另一台设备写的</h2>');
  });
});

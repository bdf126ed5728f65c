import { afterEach, describe, expect, it } from 'vitest';
import type { ReminderRow } from '../src/api/types';
import { todayText, WEEKDAY_NAMES } from '../src/lib/display';
import type { FakeBridge } from './fakeBridge';
import { changesSent, mountPage, releaseAndRestart, settle, unmountPage } from './mountPage';

const reminder = (id: number, over: Partial<ReminderRow> = {}): ReminderRow => ({
  id,
  title: `提醒${id}`,
  note: '',
  kind: 'daily',
  timeOfDay: '08:30',
  weekday: null,
  fireDate: null,
  nextFireAt: '2025-03-08 08:30:00',
  enabled: true,
  lastFiredAt: null,
  createdAt: '2025-03-07 09:00:00',
  ...over,
});

/** The core's reminder table, behind the reminder commands. */
function reminderStore(bridge: FakeBridge, rows: ReminderRow[]) {
  let nextId = 100;
  bridge.commands.set('list_reminders', () => rows.map((r) => ({ ...r })));
  bridge.commands.set('add_reminder', (args) => {
    const row = reminder(nextId++, { ...(args as Partial<ReminderRow>), note: String(args['note'] ?? '') });
    rows.push(row);
    return row;
  });
  bridge.commands.set('update_reminder', (args) => {
    const row = rows.find((r) => r.id === args['id'])!;
    Object.assign(row, { weekday: null, fireDate: null }, args);
    return null;
  });
  bridge.commands.set('set_reminder_enabled', (args) => {
    rows.find((r) => r.id === args['id'])!.enabled = args['enabled'] === true;
    return null;
  });
  bridge.commands.set('delete_reminder', (args) => {
    rows.splice(rows.findIndex((r) => r.id === args['id']), 1);
    return null;
  });
  bridge.commands.set('list_entries_filtered', () => ({ entries: [], total: 0 }));
  bridge.commands.set('get_tree_stats', () => ({ totalEntries: 0, byCategory: [], bySource: [], summaryDates: [] }));
  bridge.commands.set('count_today_entries', () => 0);
  bridge.commands.set('list_summaries', () => []);
}

afterEach(unmountPage);

async function openReminders(rows: ReminderRow[]) {
  const page = await mountPage((b) => reminderStore(b, rows));
  await page.w.find('[data-action="full"]').trigger('click');
  await settle();
  return page;
}

describe('reminders panel', () => {
  it('lists recurring and one-time reminders with schedule and status labels', async () => {
    const rows = [
      reminder(1, { kind: 'weekly', weekday: 0, title: '周报' }),
      reminder(2, { kind: 'once', fireDate: '2025-03-09', enabled: false, lastFiredAt: '2025-03-09 09:00:00' }),
      reminder(3, { kind: 'once', fireDate: '2025-03-01', enabled: false }),
      reminder(4, { kind: 'daily', enabled: false, note: '备注'.repeat(70) }),
    ];
    const { w } = await openReminders(rows);
    expect([w.find('[data-node="rem:recurring"] .count').text(), w.find('[data-node="rem:once"] .count').text()]).toEqual(['2', '2']);

    await w.find('[data-node="rem:recurring"]').trigger('click');
    await settle();
    const items = w.findAll('.reminder-item');
    expect(items.map((i) => i.find('.item-meta').text())).toEqual(['每周日 08:30下次：2025-03-08 08:30', '每天 08:30']);
    expect(items.map((i) => i.find('.badge').text())).toEqual(['待触发', '已停用']);
    expect(items[1]!.find('.item-preview').text()).toBe('备注'.repeat(60) + '…');

    await w.find('[data-node="rem:once"]').trigger('click');
    await settle();
    expect(w.findAll('.reminder-item .badge').map((b) => b.text())).toEqual(['已完成', '已错过']);

    // A fired one-off offers neither "停用" nor "启用"; a paused daily one offers "启用".
    await w.find('[data-reminder="2"]').trigger('click');
    await settle();
    expect(w.find('.reminder-detail .badge').text()).toBe('已完成');
    expect(w.find('[data-action="toggle"]').exists()).toBe(false);
    expect(w.find('.reminder-info').text()).toContain('上次触发：2025-03-09 09:00');
    await w.find('.reminder-detail [title="返回"]').trigger('click');
    await settle();
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('rem:once');
  });

  it('creates a reminder from the form, switching kinds; weekday and date go only with their kind', async () => {
    const rows: ReminderRow[] = [];
    const { w, bridge, state } = await openReminders(rows);
    await w.find('[data-node="rem:new"]').trigger('click');
    await settle();
    const form = () => w.find('.reminder-form');
    expect(form().find('button[type="submit"]').text()).toBe('创建提醒');
    expect((form().find('input[type="date"]').element as HTMLInputElement).value).toBe(todayText());

    await form().trigger('submit');
    await settle();
    expect(state.toast).toBe('请填写标题');
    expect(bridge.commandCalls('add_reminder')).toHaveLength(0);

    await w.find('#reminder-new-title').setValue('  交周报 ');
    await w.find('#reminder-new-kind').setValue('weekly');
    await form().find('select[aria-label="星期"]').setValue('0');
    await w.find('#reminder-new-kind').setValue('once');
    await form().find('input[type="date"]').setValue('2030-01-02');
    await form().find('input[type="time"]').setValue('07:45');
    await form().trigger('submit');
    await settle();
    // A null weekday travels as a missing key, which the core takes as no weekday.
    expect(bridge.commandCalls('add_reminder')[0]!.args).toEqual({
      title: '交周报',
      note: '',
      kind: 'once',
      timeOfDay: '07:45',
      fireDate: '2030-01-02',
    });
    expect(state.toast).toBe('提醒已创建');
    expect(w.find('.reminder-detail .pane-title').text()).toBe('编辑任务');
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('rem:once');

    await w.find('#reminder-100-kind').setValue('weekly');
    await w.find('.reminder-detail select[aria-label="星期"]').setValue('3');
    await w.find('.reminder-form').trigger('submit');
    await settle();
    expect(bridge.commandCalls('update_reminder')[0]!.args).toEqual({
      id: 100,
      title: '交周报',
      note: '',
      kind: 'weekly',
      timeOfDay: '07:45',
      weekday: 3,
    });
    expect(state.toast).toBe('提醒已更新');
    expect(w.find('.reminder-info').text()).toContain('每' + WEEKDAY_NAMES[3] + ' 07:45');
  });

  it('pauses, resumes and deletes through the dialog; Escape cancels without hiding the window', async () => {
    const rows = [reminder(1, { title: '<b>喝水</b>' })];
    const { w, bridge, state } = await openReminders(rows);
    await w.find('[data-node="rem:recurring"]').trigger('click');
    await settle();
    await w.find('[data-reminder="1"]').trigger('click');
    await settle();

    await w.find('[data-action="toggle"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('set_reminder_enabled')[0]!.args).toEqual({ id: 1, enabled: false });
    expect(state.toast).toBe('已停用');
    expect(w.find('[data-action="toggle"]').text()).toBe('启用');
    await w.find('[data-action="toggle"]').trigger('click');
    await settle();
    expect(state.toast).toBe('已启用');

    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    expect(w.find('.dialog-question').text()).toBe('确定删除提醒「<b>喝水</b>」？');
    expect(w.find('.dialog-question b').exists()).toBe(false);
    expect(document.activeElement?.getAttribute('data-answer')).toBe('yes');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(w.find('.dialog-card').exists()).toBe(false);
    expect(bridge.opCalls('hide')).toHaveLength(0);
    expect(bridge.commandCalls('delete_reminder')).toHaveLength(0);

    // Enter on "取消" cancels; Enter elsewhere in the dialog confirms.
    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    (w.find('[data-answer="no"]').element as HTMLButtonElement).focus();
    await w.find('.dialog-overlay').trigger('keydown', { key: 'Enter' });
    await settle();
    expect(w.find('.dialog-card').exists()).toBe(false);
    expect(bridge.commandCalls('delete_reminder')).toHaveLength(0);

    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    expect(document.activeElement?.getAttribute('data-answer')).toBe('yes');
    await w.find('.dialog-overlay').trigger('keydown', { key: 'Enter' });
    await settle();
    expect(bridge.commandCalls('delete_reminder')[0]!.args).toEqual({ id: 1 });
    expect(state.toast).toBe('提醒已删除');
    expect(w.find('.reminder-list').text()).toBe('暂无循环任务，点左侧「新建任务」创建');

    // With no dialog, Escape hides the window again.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(bridge.opCalls('hide')).toHaveLength(1);
  });

  type Page = Awaited<ReturnType<typeof openReminders>>;
  it.each<[string, (page: Page) => Promise<unknown> | void, string]>([
    ['the tray opens the settings', (page) => page.bridge.emit('show-settings'), 'settings'],
    ['the hotkey opens the quick search', (page) => page.bridge.emit('focus-search'), 'search'],
    ['the tray opens the reminders again', (page) => page.bridge.emit('show-reminders'), 'browse'],
    ['"✕" hides the window', (page) => page.w.find('[data-action="hide"]').trigger('click'), 'browse'],
  ])('the delete dialog is cancelled when %s', async (_how, leave, view) => {
    const rows = [reminder(1, { title: '喝水' })];
    const page = await openReminders(rows);
    const { w, bridge, state } = page;
    await w.find('[data-node="rem:recurring"]').trigger('click');
    await settle();
    await w.find('[data-reminder="1"]').trigger('click');
    await settle();
    await w.find('[data-action="delete"]').trigger('click');
    await settle();
    expect(w.find('.dialog-question').text()).toBe('确定删除提醒「喝水」？');

    await leave(page);
    await settle();
    expect(state.view).toBe(view);
    expect(w.find('.dialog-overlay').exists()).toBe(false);
    expect(state.confirmation).toBeNull();
    // Enter, which would have answered the dialog, finds none.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await settle();
    expect(bridge.commandCalls('delete_reminder')).toHaveLength(0);
    expect(rows).toHaveLength(1);
    expect(state.toast).toBeNull();
  });

  it('"reminder-fired" refreshes list and pane; a vanished selection turns into the new form', async () => {
    const rows = [reminder(1)];
    const { w, bridge } = await openReminders(rows);
    await w.find('[data-node="rem:recurring"]').trigger('click');
    await settle();
    await w.find('[data-reminder="1"]').trigger('click');
    await settle();
    await w.find('#reminder-1-title').setValue('未保存的修改');

    Object.assign(rows[0]!, { nextFireAt: '2025-03-09 08:30:00', lastFiredAt: '2025-03-08 08:30:00' });
    bridge.emit('reminder-fired', rows[0]);
    await settle();
    expect(w.find('.reminder-info').text()).toBe('每天 08:30下次触发：2025-03-09 08:30上次触发：2025-03-08 08:30');
    expect((w.find('#reminder-1-title').element as HTMLInputElement).value).toBe('未保存的修改');

    rows.splice(0, 1);
    bridge.emit('reminder-fired', null);
    await settle();
    expect(w.find('.reminder-detail').exists()).toBe(false);
    expect(w.find('.reminder-form button[type="submit"]').text()).toBe('创建提醒');
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('rem:new');
  });

  it('"show-reminders" in the compact window opens the browse view at the new-reminder form', async () => {
    const { w, bridge, state } = await mountPage((b) => reminderStore(b, []));
    bridge.emit('show-reminders');
    await settle();
    expect(state).toMatchObject({ compact: false, view: 'browse', pendingReminders: false });
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('rem:new');
    expect(w.find('.reminder-form').exists()).toBe(true);

    await w.find('[data-node="all"]').trigger('click');
    bridge.emit('show-reminders');
    await settle();
    expect(state.pendingReminders).toBe(false);
    expect(w.find('.tree-row.active').attributes('data-node')).toBe('rem:new');
  });
});

describe('reminder form after the shell released the page', () => {
  it.each([
    ['a new reminder', '[data-node="rem:new"]', 'new'],
    ['a reminder open for editing', '[data-reminder="1"]', '1'],
  ])('%s comes back with what was typed and not saved', async (_what, open, id) => {
    const rows = [reminder(1, { title: '喝水' })];
    const { w } = await openReminders(rows);
    await w.find('[data-node="rem:recurring"]').trigger('click');
    await settle();
    await w.find(open).trigger('click');
    await settle();
    await w.find(`#reminder-${id}-title`).setValue('没写完 <b>的</b>');
    await w.find(`#reminder-${id}-kind`).setValue('weekly');
    await w.find('select[aria-label="星期"]').setValue('3');
    await w.find('input[type="time"]').setValue('07:45');

    const again = await releaseAndRestart((b) => reminderStore(b, rows));
    const field = (selector: string) => (again.w.find(selector).element as HTMLInputElement).value;
    expect([
      field(`#reminder-${id}-title`),
      field(`#reminder-${id}-kind`),
      field('select[aria-label="星期"]'),
      field('input[type="time"]'),
    ]).toEqual(['没写完 <b>的</b>', 'weekly', '3', '07:45']);
    expect(again.w.find('.reminder-detail').exists()).toBe(id !== 'new');
    expect(changesSent(again.bridge)).toEqual([]);
  });
});

// The reminders in the browse tree: the recurring and one-time lists, the reminder open for
// editing, creating, saving, enabling, deleting, and the core's "reminder-fired" and
// "show-reminders".

import { computed, onMounted, onUnmounted, ref, type InjectionKey } from 'vue';
import type { Api } from '../../api/client';
import type { ReminderInput, ReminderRow } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { AppState } from '../../state/appState';
import type { ViewDeps } from '../../state/context';
import { isReminderNode, reminderListOf, type ReminderList, type TreeNav } from '../../state/treeNode';

export interface RemindersDeps extends Pick<ViewDeps, 'toast' | 'confirm' | 'listen'> {
  api: Pick<Api, 'listReminders' | 'addReminder' | 'updateReminder' | 'setReminderEnabled' | 'deleteReminder'>;
  /** The frame's state: the tray's pending-reminders flag. */
  state: Pick<AppState, 'pendingReminders'>;
  nav: TreeNav;
}

export function useReminders(deps: RemindersDeps) {
  const { api, toast, nav } = deps;
  const rows = ref<ReminderRow[]>([]);
  const selected = ref<ReminderRow | null>(null);
  const saving = ref(false);
  const busy = ref(false);

  const recurring = computed(() => rows.value.filter((row) => row.kind !== 'once'));
  const once = computed(() => rows.value.filter((row) => row.kind === 'once'));

  // The open reminder follows the reload; one that is gone gives way to the new-reminder form.
  async function load(): Promise<void> {
    try {
      rows.value = await api.listReminders();
      const current = selected.value;
      if (current) {
        const fresh = rows.value.find((row) => row.id === current.id) ?? null;
        selected.value = fresh;
        if (!fresh && isReminderNode(nav.place.node)) nav.place.node = { kind: 'newReminder' };
      }
    } catch (reason) {
      toast('读取提醒列表失败：' + errorText(reason));
    }
  }

  function openNew(): void {
    nav.leaveList();
    nav.place.node = { kind: 'newReminder' };
  }

  function openList(list: ReminderList): void {
    nav.leaveList();
    nav.place.page = 1;
    nav.place.node = { kind: 'reminderList', list };
  }

  function select(reminder: ReminderRow): void {
    selected.value = reminder;
    nav.place.node = { kind: 'reminder', id: reminder.id };
  }

  function backToList(reminder: ReminderRow): void {
    selected.value = null;
    nav.place.page = 1;
    nav.place.node = { kind: 'reminderList', list: reminderListOf(reminder) };
  }

  async function save(editing: ReminderRow | null, input: ReminderInput): Promise<void> {
    if (input.title.trim() === '') {
      toast('请填写标题');
      return;
    }
    const payload: ReminderInput = {
      title: input.title.trim(),
      note: (input.note ?? '').trim(),
      kind: input.kind,
      timeOfDay: input.timeOfDay,
      weekday: input.kind === 'weekly' ? (input.weekday ?? null) : null,
      fireDate: input.kind === 'once' ? (input.fireDate ?? null) : null,
    };
    saving.value = true;
    try {
      if (editing) {
        await api.updateReminder(editing.id, payload);
        toast('提醒已更新');
        await load();
      } else {
        const row = await api.addReminder(payload);
        toast('提醒已创建');
        await load();
        select(rows.value.find((r) => r.id === row.id) ?? row);
      }
    } catch (reason) {
      toast(errorText(reason));
    }
    saving.value = false;
  }

  async function toggle(reminder: ReminderRow): Promise<void> {
    busy.value = true;
    try {
      await api.setReminderEnabled(reminder.id, !reminder.enabled);
      toast(reminder.enabled ? '已停用' : '已启用');
      await load();
    } catch (reason) {
      toast(errorText(reason));
    }
    busy.value = false;
  }

  async function remove(reminder: ReminderRow): Promise<void> {
    if (!(await deps.confirm('确定删除提醒「' + reminder.title + '」？'))) return;
    busy.value = true;
    try {
      await api.deleteReminder(reminder.id);
      toast('提醒已删除');
      backToList(reminder);
      await load();
    } catch (reason) {
      toast(errorText(reason));
    }
    busy.value = false;
  }

  /** The tray asked for the reminders: the new-reminder form opens and the frame's flag is cleared. */
  function openPending(): void {
    deps.state.pendingReminders = false;
    openNew();
  }

  const releases: Array<() => void> = [];
  onMounted(() => {
    releases.push(deps.listen('reminder-fired', () => void load()));
    releases.push(deps.listen('show-reminders', openPending));
  });
  onUnmounted(() => {
    for (const release of releases.splice(0)) release();
  });

  return { recurring, once, selected, saving, busy, load, openNew, openList, select, backToList, save, toggle, remove, openPending };
}

export type Reminders = ReturnType<typeof useReminders>;

export const RemindersKey: InjectionKey<Reminders> = Symbol('shiye-reminders');

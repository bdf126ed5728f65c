// The browse view's state and behaviour, kept apart from its components: the tree and its
// counts, the entry list with its search and AI help, the entry editor, the reports and the
// reminders. Every command goes through the client API; failures become toasts.

import { computed, reactive, watch, type InjectionKey, type WatchStopHandle } from 'vue';
import type { Api } from '../../api/client';
import type { EntryRow, ReminderInput, ReminderRow, SummaryRow, TreeStats } from '../../api/types';
import { clockText, isWeekKey, summaryLabel, todayText } from '../../lib/display';
import { entryAsHit, tagsText } from '../../lib/entries';
import { errorText } from '../../lib/errors';
import { PAGE_SIZE } from '../../lib/pager';

export const SEARCH_DELAY_MS = 250;
export const CLOCK_MS = 1000;
export const TODAY_COUNT_MS = 30_000;
const TERM_LIMIT = 5;
const ANSWER_SOURCES = 10;

export interface BrowseState {
  node: string;
  stats: TreeStats | null;
  todayCount: number;
  clock: string;

  entries: EntryRow[];
  total: number;
  loading: boolean;
  loadedPage: number;
  page: number;
  query: string;
  answer: string;
  aiSearching: boolean;
  answering: boolean;
  note: string;

  selectedEntry: EntryRow | null;
  editTitle: string;
  editCategory: string;
  editTags: string;

  summaries: SummaryRow[];
  shownReport: SummaryRow | null;
  rerunning: boolean;
  runningKey: string;

  reminders: ReminderRow[];
  selectedReminder: ReminderRow | null;
  savingReminder: boolean;
  reminderBusy: boolean;
}

export interface BrowseDeps {
  api: Api;
  toast(message: string): void;
  confirm(question: string): Promise<boolean>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** The pending-reminders flag of the frame. */
  pending: { pendingReminders: boolean };
}

/** A node's kind and key: "category:代码" → ["category", "代码"], "all" → ["all", ""]. */
export function splitNode(node: string): [string, string] {
  const at = node.indexOf(':');
  return at < 0 ? [node, ''] : [node.slice(0, at), node.slice(at + 1)];
}

export type RunningKind = 'daily' | 'weekly' | null;

export function runningKind(key: string): RunningKind {
  if (key === '') return null;
  return isWeekKey(key) ? 'weekly' : 'daily';
}

/** The list node a reminder belongs to. */
export function reminderListNode(reminder: Pick<ReminderRow, 'kind'>): string {
  return reminder.kind === 'once' ? 'rem:once' : 'rem:recurring';
}

function asSummaryRow(payload: unknown): SummaryRow | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const row = payload as Partial<SummaryRow>;
  return typeof row.date === 'string' ? (row as SummaryRow) : null;
}

export function createBrowseModel(deps: BrowseDeps) {
  const { api, toast } = deps;
  const state = reactive<BrowseState>({
    node: 'all',
    stats: null,
    todayCount: 0,
    clock: clockText(),
    entries: [],
    total: 0,
    loading: false,
    loadedPage: 1,
    page: 1,
    query: '',
    answer: '',
    aiSearching: false,
    answering: false,
    note: '',
    selectedEntry: null,
    editTitle: '',
    editCategory: '',
    editTags: '',
    summaries: [],
    shownReport: null,
    rerunning: false,
    runningKey: '',
    reminders: [],
    selectedReminder: null,
    savingReminder: false,
    reminderBusy: false,
  });

  const trimmedQuery = (): string => state.query.trim();

  const listMode = computed(() => {
    if (state.selectedEntry || state.shownReport || state.selectedReminder) return false;
    const [kind] = splitNode(state.node);
    return kind === 'all' || kind === 'category' || kind === 'source';
  });
  const dailyReports = computed(() => state.summaries.filter((row) => !isWeekKey(row.date)));
  const weeklyReports = computed(() => state.summaries.filter((row) => isWeekKey(row.date)));
  const recurringReminders = computed(() => state.reminders.filter((row) => row.kind !== 'once'));
  const onceReminders = computed(() => state.reminders.filter((row) => row.kind === 'once'));

  // ---- tree counts and footer ----

  async function refreshTodayCount(): Promise<void> {
    try {
      state.todayCount = await api.countTodayEntries();
    } catch {
      // the footer keeps the last count
    }
  }

  async function reloadTree(): Promise<void> {
    try {
      state.stats = await api.getTreeStats();
    } catch (reason) {
      toast('读取统计失败：' + errorText(reason));
    }
    await refreshTodayCount();
  }

  function countOf(rows: 'byCategory' | 'bySource', key: string): number {
    return state.stats?.[rows].find((row) => row.key === key)?.count ?? 0;
  }

  // ---- entry list ----

  function clearSelections(): void {
    state.selectedEntry = null;
    state.shownReport = null;
    state.selectedReminder = null;
  }

  async function loadPage(kind: string, key: string, query: string, page: number): Promise<void> {
    state.loadedPage = page;
    state.loading = true;
    try {
      const result = await api.listEntriesFiltered(
        kind === 'category' ? key : null,
        kind === 'source' ? key : null,
        query !== '' ? query : null,
        PAGE_SIZE,
        (page - 1) * PAGE_SIZE,
      );
      state.entries = result.entries;
      state.total = result.total;
    } catch (reason) {
      toast('读取条目失败：' + errorText(reason));
      state.entries = [];
      state.total = 0;
    }
    state.loading = false;
    if (page === 1 && query.trim() !== '' && state.entries.length === 0) await aiFallback(query.trim());
  }

  function openNode(kind: string, key: string, query: string): Promise<void> {
    state.node = key === '' ? kind : `${kind}:${key}`;
    clearSelections();
    state.answer = '';
    state.page = 1;
    return loadPage(kind, key, query, 1);
  }

  /** A click on "全部条目", a category or a source. */
  function openTreeNode(kind: string, key: string = ''): Promise<void> {
    state.query = '';
    return openNode(kind, key, '');
  }

  // When nothing matches, the AI suggests terms that are looked up in all entries. The user may
  // type on meanwhile: results for an older query are dropped.
  async function aiFallback(q: string): Promise<void> {
    state.aiSearching = true;
    try {
      const terms = await api.aiSearchTerms(q);
      if (trimmedQuery() !== q) return;
      const collected: EntryRow[] = [];
      const seen = new Set<number>();
      for (const term of terms) {
        const page = await api.listEntriesFiltered(null, null, term, TERM_LIMIT, 0);
        for (const entry of page.entries) {
          if (seen.has(entry.id)) continue;
          seen.add(entry.id);
          collected.push(entry);
        }
      }
      if (trimmedQuery() !== q) return;
      state.entries = collected;
      state.total = collected.length;
      if (collected.length > 0) await fetchAnswer(q, collected);
    } catch (reason) {
      toast('AI 搜索失败：' + errorText(reason));
    } finally {
      state.aiSearching = false;
    }
  }

  async function fetchAnswer(q: string, entries: EntryRow[]): Promise<void> {
    state.answering = true;
    try {
      state.answer = await api.aiAnswer(q, entries.slice(0, ANSWER_SOURCES).map(entryAsHit));
    } catch (reason) {
      toast('AI 回答失败：' + errorText(reason));
    }
    state.answering = false;
  }

  async function askAi(): Promise<void> {
    if (trimmedQuery() === '' || state.entries.length === 0) return;
    state.answer = '';
    await fetchAnswer(state.query, state.entries);
  }

  let searchTimer: ReturnType<typeof setTimeout> | undefined;

  function queryTyped(): void {
    state.answer = '';
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = undefined;
      const [kind, key] = splitNode(state.node);
      if (kind !== 'sum') void openNode(kind, key, state.query);
    }, SEARCH_DELAY_MS);
  }

  function clearQuery(): void {
    clearTimeout(searchTimer);
    state.query = '';
    state.answer = '';
    const [kind, key] = splitNode(state.node);
    if (kind !== 'sum') void openNode(kind, key, '');
  }

  async function addNote(): Promise<void> {
    const text = state.note.trim();
    if (text === '') return;
    try {
      const entry = await api.addEntry(text);
      await api.updateEntry(entry.id, '', '灵感', '');
      state.note = '';
      toast('已添加灵感');
      await reloadTree();
      const [kind, key] = splitNode(state.node);
      await openNode(kind, key, state.query);
    } catch (reason) {
      toast(errorText(reason));
    }
  }

  // ---- entry editor ----

  function selectEntry(entry: EntryRow): void {
    state.selectedEntry = entry;
    state.editTitle = entry.title ?? '';
    state.editCategory = entry.category ?? '';
    state.editTags = tagsText(entry.tags);
  }

  function closeEntry(): void {
    state.selectedEntry = null;
  }

  async function saveEntry(): Promise<void> {
    const entry = state.selectedEntry;
    if (!entry) return;
    try {
      await api.updateEntry(entry.id, state.editTitle, state.editCategory, state.editTags);
      toast('已保存');
      state.selectedEntry = null;
      const [kind, key] = splitNode(state.node);
      if (kind === 'sum') await showReport(key);
      else await openNode(kind, key, state.query);
    } catch (reason) {
      toast('保存失败：' + errorText(reason));
    }
  }

  async function copyEntry(): Promise<void> {
    if (!state.selectedEntry) return;
    try {
      await api.copyText(state.selectedEntry.rawContent);
      toast('已复制到剪贴板');
    } catch (reason) {
      toast('复制失败：' + errorText(reason));
    }
  }

  // ---- reports ----

  async function loadSummaries(): Promise<void> {
    try {
      state.summaries = await api.listSummaries();
    } catch (reason) {
      toast('读取汇总列表失败：' + errorText(reason));
    }
  }

  function openReportList(kind: 'sumdaily' | 'sumweekly'): void {
    state.query = '';
    state.answer = '';
    clearSelections();
    state.page = 1;
    state.node = kind;
  }

  async function showReport(key: string): Promise<void> {
    state.node = `sum:${key}`;
    clearSelections();
    try {
      state.shownReport = await api.getSummary(key);
    } catch (reason) {
      toast('读取汇总失败：' + errorText(reason));
    }
  }

  async function rerun(key: string): Promise<void> {
    state.rerunning = true;
    toast('正在重新生成' + summaryLabel(key) + '，可能需要几十秒…');
    try {
      const row = await api.rerunSummary(key);
      try {
        state.summaries = await api.listSummaries();
      } catch {
        // the report exists; the list catches up on the next load
      }
      if (state.node === `sum:${key}`) state.shownReport = row;
      toast('已重新生成' + summaryLabel(key));
      await reloadTree();
    } catch (reason) {
      toast('重跑失败：' + errorText(reason));
    }
    state.rerunning = false;
  }

  function rerunToday(): Promise<void> {
    return rerun(todayText());
  }

  function onSummaryStarted(payload: unknown): void {
    state.runningKey = typeof payload === 'string' ? payload : '';
  }

  function onSummaryDone(payload: unknown): void {
    state.runningKey = '';
    api.listSummaries().then(
      (rows) => {
        state.summaries = rows;
      },
      () => undefined,
    );
    const row = asSummaryRow(payload);
    if (row && state.shownReport && state.shownReport.date === row.date) state.shownReport = row;
  }

  function onSummaryFailed(payload: unknown): void {
    if (state.runningKey !== '' && state.runningKey === payload) state.runningKey = '';
  }

  // ---- reminders ----

  async function loadReminders(): Promise<void> {
    try {
      state.reminders = await api.listReminders();
      const selected = state.selectedReminder;
      if (selected) {
        const fresh = state.reminders.find((row) => row.id === selected.id) ?? null;
        state.selectedReminder = fresh;
        if (!fresh && state.node.startsWith('rem:')) state.node = 'rem:new';
      }
    } catch (reason) {
      toast('读取提醒列表失败：' + errorText(reason));
    }
  }

  function openReminderNode(node: 'rem:new' | 'rem:recurring' | 'rem:once'): void {
    state.query = '';
    state.answer = '';
    clearSelections();
    if (node !== 'rem:new') state.page = 1;
    state.node = node;
  }

  function selectReminder(reminder: ReminderRow): void {
    state.selectedReminder = reminder;
    state.node = `rem:${reminder.id}`;
  }

  function backToReminderList(reminder: ReminderRow): void {
    state.selectedReminder = null;
    state.page = 1;
    state.node = reminderListNode(reminder);
  }

  async function saveReminder(editing: ReminderRow | null, input: ReminderInput): Promise<void> {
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
    state.savingReminder = true;
    try {
      if (editing) {
        await api.updateReminder(editing.id, payload);
        toast('提醒已更新');
        await loadReminders();
      } else {
        const row = await api.addReminder(payload);
        toast('提醒已创建');
        await loadReminders();
        selectReminder(state.reminders.find((r) => r.id === row.id) ?? row);
      }
    } catch (reason) {
      toast(errorText(reason));
    }
    state.savingReminder = false;
  }

  async function toggleReminder(reminder: ReminderRow): Promise<void> {
    state.reminderBusy = true;
    try {
      await api.setReminderEnabled(reminder.id, !reminder.enabled);
      toast(reminder.enabled ? '已停用' : '已启用');
      await loadReminders();
    } catch (reason) {
      toast(errorText(reason));
    }
    state.reminderBusy = false;
  }

  async function deleteReminder(reminder: ReminderRow): Promise<void> {
    if (!(await deps.confirm('确定删除提醒「' + reminder.title + '」？'))) return;
    state.reminderBusy = true;
    try {
      await api.deleteReminder(reminder.id);
      toast('提醒已删除');
      backToReminderList(reminder);
      await loadReminders();
    } catch (reason) {
      toast(errorText(reason));
    }
    state.reminderBusy = false;
  }

  function openPendingReminders(): void {
    deps.pending.pendingReminders = false;
    openReminderNode('rem:new');
  }

  // ---- life cycle ----

  const releases: Array<() => void> = [];

  /** Everything the view does when it is shown; `stop()` undoes it. */
  async function start(): Promise<void> {
    const first = reloadTree();
    const second = Promise.all([loadSummaries(), loadReminders()]);
    releases.push(deps.listen('reminder-fired', () => void loadReminders()));
    releases.push(deps.listen('show-reminders', openPendingReminders));
    releases.push(deps.listen('summary-started', onSummaryStarted));
    releases.push(deps.listen('summary-done', onSummaryDone));
    releases.push(deps.listen('summary-failed', onSummaryFailed));
    const opening = openNode('all', '', '');
    if (deps.pending.pendingReminders) openPendingReminders();

    const clock = setInterval(() => {
      state.clock = clockText();
    }, CLOCK_MS);
    const today = setInterval(() => void refreshTodayCount(), TODAY_COUNT_MS);
    releases.push(() => clearInterval(clock));
    releases.push(() => clearInterval(today));
    releases.push(() => clearTimeout(searchTimer));

    // Paging: the current page is loaded whenever the list shows another one.
    const stopPaging: WatchStopHandle = watch(
      () => [listMode.value, state.page, state.loadedPage] as const,
      ([list, page, loaded]) => {
        if (list && page !== loaded) {
          const [kind, key] = splitNode(state.node);
          void loadPage(kind, key, state.query, page);
        }
      },
    );
    releases.push(stopPaging);
    await Promise.all([first, second, opening]);
  }

  function stop(): void {
    for (const release of releases.splice(0)) release();
  }

  return {
    state,
    listMode,
    dailyReports,
    weeklyReports,
    recurringReminders,
    onceReminders,
    countOf,
    start,
    stop,
    reloadTree,
    openTreeNode,
    queryTyped,
    clearQuery,
    askAi,
    addNote,
    selectEntry,
    closeEntry,
    saveEntry,
    copyEntry,
    openReportList,
    showReport,
    rerun,
    rerunToday,
    openReminderNode,
    selectReminder,
    backToReminderList,
    saveReminder,
    toggleReminder,
    deleteReminder,
  };
}

export type BrowseModel = ReturnType<typeof createBrowseModel>;

export const BrowseKey: InjectionKey<BrowseModel> = Symbol('shiye-browse');

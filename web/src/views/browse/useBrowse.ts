// The browse view: the tree with its counts and the footer, the entry list with its search and
// AI help, and the entry editor. The reports and reminders panels sit in the same tree and are
// composed here. Every command goes through the client API; failures become toasts.

import { computed, nextTick, onMounted, onUnmounted, reactive, watch, type InjectionKey } from 'vue';
import type { Api } from '../../api/client';
import type { EntryRow, TreeStats } from '../../api/types';
import { clockText } from '../../lib/display';
import { entryAsHit, tagsText } from '../../lib/entries';
import { errorText } from '../../lib/errors';
import { PAGE_SIZE, pageCount } from '../../lib/pager';
import { useKeptPart } from '../../state/keptPart';
import { withinBudget, type PageKeep } from '../../state/pageKeep';
import { confirmAndDelete, deletedIds, isDeleted } from '../common/entryDeletion';
import type { KeptEntry } from '../common/keptEntry';
import { createScrollSpot } from '../common/scrollSpot';
import { useAiSearch } from '../common/useAiSearch';
import { useReminders } from '../reminders/useReminders';
import { useReports } from '../reports/useReports';
import { readKeptBrowse, type KeptBrowse } from './keptBrowse';
import { entryFilters, isEntryNode, type EntryNode, type TreeNav, type TreeNode } from './treeNode';

export const SEARCH_DELAY_MS = 250;
export const CLOCK_MS = 1000;
export const TODAY_COUNT_MS = 30_000;

export interface BrowseState {
  node: TreeNode;
  /** The page of whichever list the node shows. */
  page: number;
  stats: TreeStats | null;
  todayCount: number;
  clock: string;

  entries: EntryRow[];
  total: number;
  loading: boolean;
  loadedPage: number;
  query: string;
  note: string;

  selectedEntry: EntryRow | null;
  editTitle: string;
  editCategory: string;
  editTags: string;
}

export interface BrowseDeps {
  api: Api;
  toast(message: string): void;
  confirm(question: string): Promise<boolean>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** The pending-reminders flag of the frame. */
  pending: { pendingReminders: boolean };
  /** Where the view keeps its state while the shell releases the page. */
  keep: Pick<PageKeep, 'register'>;
}

export function useBrowse(deps: BrowseDeps) {
  const { api, toast } = deps;
  const state = reactive<BrowseState>({
    node: { kind: 'all' },
    page: 1,
    stats: null,
    todayCount: 0,
    clock: clockText(),
    entries: [],
    total: 0,
    loading: false,
    loadedPage: 1,
    query: '',
    note: '',
    selectedEntry: null,
    editTitle: '',
    editCategory: '',
    editTags: '',
  });

  const nav: TreeNav = { place: state, closeSelections, leaveList };
  const reports = useReports({ api, toast, listen: deps.listen, nav, reloadTree });
  const reminders = useReminders({ ...deps, nav });
  const ai = useAiSearch<EntryRow>({
    api,
    toast,
    query: () => state.query,
    // A term is looked up in all entries, whatever node is open.
    lookUp: async (term, limit) => (await api.listEntriesFiltered(null, null, term, limit, 0)).entries,
    asHit: entryAsHit,
    show: (rows) => {
      state.entries = rows;
      state.total = rows.length;
      foundByAi = true;
    },
  });
  // Whether the entries on screen came from the AI's terms rather than the node's own page.
  let foundByAi = false;
  /** The main pane's list or report, and the tree, as far as they are scrolled. */
  const paneScroll = createScrollSpot();
  const treeScroll = createScrollSpot();

  const listMode = computed(() => {
    if (state.selectedEntry || reports.shown.value || reminders.selected.value) return false;
    return isEntryNode(state.node);
  });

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

  function closeSelections(): void {
    state.selectedEntry = null;
    reports.shown.value = null;
    reminders.selected.value = null;
  }

  function leaveList(): void {
    state.query = '';
    ai.answer.value = '';
    closeSelections();
  }

  /** With `fallback` false an empty searched page stays empty (a refresh, not a new search). */
  async function loadPage(node: TreeNode, query: string, page: number, fallback = true): Promise<void> {
    state.loadedPage = page;
    state.loading = true;
    foundByAi = false;
    try {
      const { category, source } = entryFilters(node);
      const result = await api.listEntriesFiltered(
        category,
        source,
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
    if (fallback && page === 1 && query.trim() !== '' && state.entries.length === 0) await ai.fallback(query.trim());
  }

  function openNode(node: TreeNode, query: string): Promise<void> {
    state.node = node;
    closeSelections();
    ai.answer.value = '';
    state.page = 1;
    return loadPage(node, query, 1);
  }

  /** A click on "全部条目", a category or a source. */
  function openTreeNode(node: EntryNode): Promise<void> {
    state.query = '';
    return openNode(node, '');
  }

  async function askAi(): Promise<void> {
    if (state.query.trim() === '' || state.entries.length === 0) return;
    await ai.ask(state.query, state.entries);
  }

  let searchTimer: ReturnType<typeof setTimeout> | undefined;

  function queryTyped(): void {
    ai.answer.value = '';
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = undefined;
      if (state.node.kind !== 'report') void openNode(state.node, state.query);
    }, SEARCH_DELAY_MS);
  }

  function clearQuery(): void {
    clearTimeout(searchTimer);
    state.query = '';
    ai.answer.value = '';
    if (state.node.kind !== 'report') void openNode(state.node, '');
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
      await openNode(state.node, state.query);
    } catch (reason) {
      toast(errorText(reason));
    }
  }

  // Paging: the current page is loaded whenever the list shows another one.
  watch(
    () => [listMode.value, state.page, state.loadedPage] as const,
    ([list, page, loaded]) => {
      if (list && page !== loaded) void loadPage(state.node, state.query, page);
    },
  );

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
      const node = state.node;
      if (node.kind === 'report') await reports.show(node.key);
      else await openNode(node, state.query);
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

  async function deleteEntry(): Promise<void> {
    const entry = state.selectedEntry;
    if (!entry) return;
    if (await confirmAndDelete(deps, entry.id)) await entriesDeleted(new Set([entry.id]));
  }

  /**
   * After a delete here or elsewhere: the editor closes when its entry went, the counts and the
   * page are read again (the last page when the one on screen is now past the end).
   */
  async function entriesDeleted(deleted: Set<number> | null): Promise<void> {
    if (state.selectedEntry && isDeleted(deleted, state.selectedEntry.id)) state.selectedEntry = null;
    const refreshed = reloadTree();
    if (isEntryNode(state.node)) {
      await loadPage(state.node, state.query, state.page, false);
      const last = pageCount(state.total);
      if (state.page > last) state.page = last;
    }
    await refreshed;
  }

  // ---- kept while the shell releases the page ----

  function keptState(): KeptBrowse {
    const entry = state.selectedEntry;
    return {
      node: state.node,
      page: state.page,
      query: state.query,
      answer: ai.answer.value,
      note: state.note,
      aiRows: foundByAi && withinBudget(state.entries) ? state.entries : null,
      entry: entry
        ? { id: entry.id, title: state.editTitle, category: state.editCategory, tags: state.editTags }
        : null,
      scroll: paneScroll.top(),
      treeScroll: treeScroll.top(),
    };
  }

  /** The entry open before the release, read again, with the fields as they were edited. */
  async function reopenEntry(kept: KeptEntry): Promise<void> {
    const node = state.node;
    try {
      const entry = await api.getEntry(kept.id);
      if (state.node !== node || state.selectedEntry) return;
      selectEntry(entry);
      state.editTitle = kept.title;
      state.editCategory = kept.category;
      state.editTags = kept.tags;
    } catch {
      // deleted meanwhile: the list stays on screen
    }
  }

  /** A node's list as long as the panel holds it, for a kept page beyond its end. */
  function listLength(node: TreeNode): number {
    if (node.kind === 'reportList') return (node.period === 'weekly' ? reports.weekly : reports.daily).value.length;
    if (node.kind === 'reminderList') return (node.list === 'once' ? reminders.once : reminders.recurring).value.length;
    return 0;
  }

  /**
   * Puts the view back as it was kept, with the reads its panels make anyway. A report or
   * reminder that went meanwhile leaves the view as it opens on a fresh page.
   */
  async function restore(kept: KeptBrowse, lists: Promise<unknown>): Promise<void> {
    state.note = kept.note;
    const node = kept.node;
    if (isEntryNode(node)) {
      closeSelections();
      state.node = node;
      state.query = kept.query;
      if (kept.aiRows) {
        state.page = 1;
        state.loadedPage = 1;
        state.entries = kept.aiRows;
        state.total = kept.aiRows.length;
        foundByAi = true;
      } else {
        state.page = kept.page;
        await loadPage(node, kept.query, kept.page, false);
        const last = pageCount(state.total);
        if (state.page > last) {
          state.page = last;
          await loadPage(node, kept.query, last, false);
        }
      }
      ai.answer.value = kept.answer;
      if (kept.entry) await reopenEntry(kept.entry);
    } else {
      await lists;
      if (node.kind === 'report') {
        const known = [...reports.daily.value, ...reports.weekly.value].some((row) => row.date === node.key);
        if (known) await reports.show(node.key);
        else await openNode({ kind: 'all' }, '');
      } else if (node.kind === 'reminder') {
        const reminder = [...reminders.recurring.value, ...reminders.once.value].find((row) => row.id === node.id);
        if (reminder) reminders.select(reminder);
        else await openNode({ kind: 'all' }, '');
      } else {
        closeSelections();
        state.node = node;
        state.page = Math.min(kept.page, pageCount(listLength(node)));
      }
    }
    await nextTick();
    paneScroll.scrollTo(kept.scroll);
    treeScroll.scrollTo(kept.treeScroll);
  }

  // The kept value comes before the view is mounted when the restored page switches to it: the
  // view then opens on it instead of on all entries.
  let mounted = false;
  let lists: Promise<unknown> = Promise.resolve();
  let waitingKept: KeptBrowse | null = null;
  useKeptPart(
    'browse',
    {
      save: keptState,
      restore(value) {
        const kept = readKeptBrowse(value);
        if (!kept) return;
        if (mounted) void restore(kept, lists);
        else waitingKept = kept;
      },
    },
    deps.keep,
  );

  // ---- life cycle ----

  const releases: Array<() => void> = [];

  const timers: Array<ReturnType<typeof setInterval>> = [];

  onMounted(() => {
    mounted = true;
    void reloadTree();
    lists = Promise.all([reports.load(), reminders.load()]);
    const kept = waitingKept;
    waitingKept = null;
    void (kept ? restore(kept, lists) : openNode({ kind: 'all' }, ''));
    if (deps.pending.pendingReminders) reminders.openPending();
    releases.push(deps.listen('entries-deleted', (payload) => void entriesDeleted(deletedIds(payload))));
    timers.push(
      setInterval(() => {
        state.clock = clockText();
      }, CLOCK_MS),
    );
    timers.push(setInterval(() => void refreshTodayCount(), TODAY_COUNT_MS));
  });
  onUnmounted(() => {
    for (const timer of timers.splice(0)) clearInterval(timer);
    for (const release of releases.splice(0)) release();
    clearTimeout(searchTimer);
  });

  return {
    state,
    ai,
    paneScroll,
    treeScroll,
    reports,
    reminders,
    countOf,
    openTreeNode,
    queryTyped,
    clearQuery,
    askAi,
    addNote,
    selectEntry,
    closeEntry,
    saveEntry,
    copyEntry,
    deleteEntry,
    entriesDeleted,
  };
}

export type Browse = ReturnType<typeof useBrowse>;

export const BrowseKey: InjectionKey<Browse> = Symbol('shiye-browse');

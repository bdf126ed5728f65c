// The browse view's entry list: the page of the open node (all entries, a category, a source),
// its search with the AI's help when nothing matches, the quick note and the paging.

import { onUnmounted, watch } from 'vue';
import type { Api } from '../../api/client';
import type { EntryRow } from '../../api/types';
import { errorText } from '../../lib/errors';
import { PAGE_SIZE, pageCount } from '../../lib/pager';
import type { ViewDeps } from '../../state/context';
import type { KeptBrowse } from '../../state/keptBrowse';
import { entryFilters, type EntryNode, type TreeNode } from '../../state/treeNode';
import type { BrowseState, EntryAi } from './browseState';

export const SEARCH_DELAY_MS = 250;

export interface EntryListDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'listEntriesFiltered' | 'addEntry' | 'updateEntry'>;
  state: BrowseState;
  ai: EntryAi;
  /** Whether the main pane shows the list (no entry, report or reminder open). */
  listShown(): boolean;
  /** Closes the open entry, report and reminder. */
  closeSelections(): void;
  /** Reads the tree's counts again. */
  reloadTree(): Promise<void>;
}

export function useEntryList(deps: EntryListDeps) {
  const { api, toast, state, ai } = deps;
  // Whether the entries on screen came from the AI's terms rather than the node's own page.
  let foundByAi = false;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;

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
    deps.closeSelections();
    ai.clear();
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

  function queryTyped(): void {
    ai.clear();
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = undefined;
      if (state.node.kind !== 'report') void openNode(state.node, state.query);
    }, SEARCH_DELAY_MS);
  }

  function clearQuery(): void {
    clearTimeout(searchTimer);
    state.query = '';
    ai.clear();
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
      await deps.reloadTree();
      await openNode(state.node, state.query);
    } catch (reason) {
      toast(errorText(reason));
    }
  }

  /** Puts the rows the AI found on screen in place of the node's page. */
  function showFound(rows: EntryRow[]): void {
    state.entries = rows;
    state.total = rows.length;
    foundByAi = true;
  }

  /** The rows on screen when the AI found them; null when they are the node's own page. */
  function foundRows(): EntryRow[] | null {
    return foundByAi ? state.entries : null;
  }

  /**
   * After entries went or came from another device: the page is read again (the last one when it
   * is now past the end).
   */
  async function reloadPage(): Promise<void> {
    await loadPage(state.node, state.query, state.page, false);
    const last = pageCount(state.total);
    if (state.page > last) state.page = last;
  }

  /**
   * Puts the list back as it was kept: the rows the AI found, or the kept page read again (the
   * last one when it is now past the end).
   */
  async function restore(node: EntryNode, kept: Pick<KeptBrowse, 'query' | 'page' | 'aiRows'>): Promise<void> {
    deps.closeSelections();
    state.node = node;
    state.query = kept.query;
    if (kept.aiRows) {
      state.page = 1;
      state.loadedPage = 1;
      showFound(kept.aiRows);
    } else {
      state.page = kept.page;
      await loadPage(node, kept.query, kept.page, false);
      const last = pageCount(state.total);
      if (state.page > last) {
        state.page = last;
        await loadPage(node, kept.query, last, false);
      }
    }
  }

  // Paging: the current page is loaded whenever the list shows another one.
  watch(
    () => [deps.listShown(), state.page, state.loadedPage] as const,
    ([list, page, loaded]) => {
      if (list && page !== loaded) void loadPage(state.node, state.query, page);
    },
  );

  onUnmounted(() => clearTimeout(searchTimer));

  return {
    openNode,
    openTreeNode,
    askAi,
    queryTyped,
    clearQuery,
    addNote,
    showFound,
    foundRows,
    reloadPage,
    restore,
  };
}

// The browse view: the tree with its counts and the footer, the entry list with its search and
// AI help, and the entry editor. The reports and reminders panels sit in the same tree. Each
// concern has its own module (useTreeCounts, useEntryList, entryEditor, useBrowseKeep, with the
// shared state in browseState); this composable puts them together. Every command goes through
// the client API; failures become toasts.

import { computed, onMounted, onUnmounted, reactive, type InjectionKey } from 'vue';
import type { EntryRow } from '../../api/types';
import { entryAsHit } from '../../lib/entries';
import type { ViewDeps } from '../../state/context';
import { isEntryNode, type TreeNav } from '../../state/treeNode';
import { deletedIds } from '../common/entryDeletion';
import { IMAGE_STATUS_EVENT, imageStatusOf } from '../common/imageEntries';
import { SYNC_APPLIED_EVENT, syncAppliedParts } from '../common/syncApplied';
import { createScrollSpot } from '../common/scrollSpot';
import { useAiSearch } from '../common/useAiSearch';
import { useReminders } from '../reminders/useReminders';
import { useReports } from '../reports/useReports';
import { initialBrowseState, type BrowseState } from './browseState';
import { createEntryEditor } from './entryEditor';
import { useBrowseKeep } from './useBrowseKeep';
import { useEntryList } from './useEntryList';
import { useTreeCounts } from './useTreeCounts';

export function useBrowse(deps: ViewDeps) {
  const { api, toast } = deps;
  const state = reactive<BrowseState>(initialBrowseState());

  const counts = useTreeCounts({ api, toast, state });
  const nav: TreeNav = { place: state, closeSelections, leaveList };
  const reports = useReports({ ...deps, nav, reloadTree: counts.reloadTree });
  const reminders = useReminders({ ...deps, nav });
  const ai = useAiSearch<EntryRow>({
    api,
    toast,
    query: () => state.query,
    // A term is looked up in all entries, whatever node is open.
    lookUp: async (term, limit) => (await api.listEntriesFiltered(null, null, term, limit, 0)).entries,
    asHit: entryAsHit,
    show: (rows) => list.showFound(rows),
  });
  /** The main pane's list or report, and the tree, as far as they are scrolled. */
  const paneScroll = createScrollSpot();
  const treeScroll = createScrollSpot();

  const listMode = computed(() => {
    if (state.selectedEntry || reports.shown.value || reminders.selected.value) return false;
    return isEntryNode(state.node);
  });

  const list = useEntryList({
    api,
    toast,
    state,
    ai,
    listShown: () => listMode.value,
    closeSelections,
    reloadTree: counts.reloadTree,
  });

  const editor = createEntryEditor({
    ...deps,
    state,
    reread: () => {
      const node = state.node;
      return node.kind === 'report' ? reports.show(node.key) : list.openNode(node, state.query);
    },
    deleted: entriesDeleted,
  });

  function closeSelections(): void {
    editor.close();
    reports.shown.value = null;
    reminders.selected.value = null;
  }

  function leaveList(): void {
    state.query = '';
    ai.answer.value = '';
    closeSelections();
  }

  /**
   * After a delete here or elsewhere: the editor closes when its entry went, the counts and the
   * page are read again (the last page when the one on screen is now past the end).
   */
  async function entriesDeleted(deleted: Set<number> | null): Promise<void> {
    editor.dropDeleted(deleted);
    const refreshed = counts.reloadTree();
    if (isEntryNode(state.node)) await list.reloadPage();
    await refreshed;
  }

  /**
   * After changes from other devices were applied: the counts, the page of entries (unless it
   * holds what the AI found), the reports and the reminders, as far as the arrival touched them.
   */
  async function syncApplied(payload: unknown): Promise<void> {
    const parts = syncAppliedParts(payload);
    const reads: Array<Promise<void>> = [];
    if (parts.entries) {
      reads.push(counts.reloadTree());
      if (isEntryNode(state.node) && list.foundRows() === null) reads.push(list.reloadPage());
    }
    if (parts.reports) reads.push(reports.refresh());
    if (parts.reminders) reads.push(reminders.load());
    await Promise.all(reads);
  }

  /**
   * A copied image has been read (or its reading ended): the entry is read again where it is
   * shown, in the list and in the editor, so its status and recognised text are current.
   */
  async function imageStatus(payload: unknown): Promise<void> {
    const status = imageStatusOf(payload);
    if (status === null) return;
    const listed = state.entries.some((row) => row.id === status.id);
    if (!listed && state.selectedEntry?.id !== status.id) return;
    let row: EntryRow;
    try {
      row = await api.getEntry(status.id);
    } catch {
      // gone meanwhile: "entries-deleted" takes care of it
      return;
    }
    state.entries = state.entries.map((shown) => (shown.id === row.id ? row : shown));
    editor.refreshed(row);
  }

  const kept = useBrowseKeep({
    ...deps,
    state,
    ai,
    paneScroll,
    treeScroll,
    list,
    editor,
    reports,
    reminders,
    closeSelections,
  });

  const releases: Array<() => void> = [];
  onMounted(() => {
    const lists = Promise.all([reports.load(), reminders.load()]);
    if (!kept.mount(lists)) void list.openNode({ kind: 'all' }, '');
    if (deps.state.pendingReminders) reminders.openPending();
    releases.push(deps.listen('entries-deleted', (payload) => void entriesDeleted(deletedIds(payload))));
    releases.push(deps.listen(SYNC_APPLIED_EVENT, (payload) => void syncApplied(payload)));
    releases.push(deps.listen(IMAGE_STATUS_EVENT, (payload) => void imageStatus(payload)));
  });
  onUnmounted(() => {
    for (const release of releases.splice(0)) release();
  });

  return {
    state,
    ai,
    paneScroll,
    treeScroll,
    reports,
    reminders,
    countOf: counts.countOf,
    openTreeNode: list.openTreeNode,
    queryTyped: list.queryTyped,
    clearQuery: list.clearQuery,
    askAi: list.askAi,
    addNote: list.addNote,
    selectEntry: editor.select,
    closeEntry: editor.close,
    saveEntry: editor.save,
    copyEntry: editor.copy,
    copyEntryImage: editor.copyImage,
    togglePin: editor.pin,
    deleteEntry: editor.remove,
    entriesDeleted,
    syncApplied,
    imageStatus,
  };
}

export type Browse = ReturnType<typeof useBrowse>;

export const BrowseKey: InjectionKey<Browse> = Symbol('shiye-browse');

// The browse view's share of the kept page: what is saved when the shell releases the page, and
// putting the view back as it was. The kept value comes before the view is mounted when the
// restored page switches to it: the view then opens on it instead of on all entries.

import { nextTick } from 'vue';
import type { EntryRow, ReminderRow, SummaryRow } from '../../api/types';
import { pageCount } from '../../lib/pager';
import type { ViewDeps } from '../../state/context';
import { readKeptBrowse, type KeptBrowse } from '../../state/keptBrowse';
import type { KeptEntry } from '../../state/keptEntry';
import { useKeptPart } from '../../state/keptPart';
import { withinBudget } from '../../state/keptText';
import { isEntryNode, type EntryNode, type TreeNode } from '../../state/treeNode';
import type { ScrollSpot } from '../common/scrollSpot';
import type { BrowseState, EntryAi, HeldRows } from './browseState';

export interface BrowseKeepDeps extends Pick<ViewDeps, 'keep'> {
  state: Pick<BrowseState, 'node' | 'page' | 'query' | 'note'>;
  ai: Pick<EntryAi, 'answer'>;
  /** The main pane's list or report, and the tree. */
  paneScroll: ScrollSpot;
  treeScroll: ScrollSpot;
  list: {
    foundRows(): EntryRow[] | null;
    restore(node: EntryNode, kept: KeptBrowse): Promise<void>;
    openNode(node: TreeNode, query: string): Promise<void>;
  };
  editor: {
    kept(): KeptEntry | null;
    reopen(entry: KeptEntry): Promise<void>;
  };
  reports: { daily: HeldRows<SummaryRow>; weekly: HeldRows<SummaryRow>; show(key: string): Promise<void> };
  reminders: { recurring: HeldRows<ReminderRow>; once: HeldRows<ReminderRow>; select(reminder: ReminderRow): void };
  /** Closes the open entry, report and reminder. */
  closeSelections(): void;
}

export function useBrowseKeep(deps: BrowseKeepDeps) {
  const { state, ai, paneScroll, treeScroll, list, reports, reminders } = deps;

  function save(): KeptBrowse {
    const aiRows = list.foundRows();
    return {
      node: state.node,
      page: state.page,
      query: state.query,
      answer: ai.answer.value,
      note: state.note,
      aiRows: aiRows && withinBudget(aiRows) ? aiRows : null,
      entry: deps.editor.kept(),
      scroll: paneScroll.top(),
      treeScroll: treeScroll.top(),
    };
  }

  /** A node's list as long as the panel holds it, for a kept page beyond its end. */
  function listLength(node: TreeNode): number {
    if (node.kind === 'reportList') return (node.period === 'weekly' ? reports.weekly : reports.daily).value.length;
    if (node.kind === 'reminderList') return (node.list === 'once' ? reminders.once : reminders.recurring).value.length;
    return 0;
  }

  /**
   * Puts the view back as it was kept, with the reads its panels make anyway (`lists`). A report
   * or reminder that went meanwhile leaves the view as it opens on a fresh page.
   */
  async function restore(kept: KeptBrowse, lists: Promise<unknown>): Promise<void> {
    state.note = kept.note;
    const node = kept.node;
    if (isEntryNode(node)) {
      await list.restore(node, kept);
      ai.answer.value = kept.answer;
      if (kept.entry) await deps.editor.reopen(kept.entry);
    } else {
      await lists;
      if (node.kind === 'report') {
        const known = [...reports.daily.value, ...reports.weekly.value].some((row) => row.date === node.key);
        if (known) await reports.show(node.key);
        else await list.openNode({ kind: 'all' }, '');
      } else if (node.kind === 'reminder') {
        const reminder = [...reminders.recurring.value, ...reminders.once.value].find((row) => row.id === node.id);
        if (reminder) reminders.select(reminder);
        else await list.openNode({ kind: 'all' }, '');
      } else {
        deps.closeSelections();
        state.node = node;
        state.page = Math.min(kept.page, pageCount(listLength(node)));
      }
    }
    await nextTick();
    paneScroll.scrollTo(kept.scroll);
    treeScroll.scrollTo(kept.treeScroll);
  }

  let mounted = false;
  let lists: Promise<unknown> = Promise.resolve();
  let waiting: KeptBrowse | null = null;
  useKeptPart(
    'browse',
    {
      save,
      restore(value) {
        const kept = readKeptBrowse(value);
        if (!kept) return;
        if (mounted) void restore(kept, lists);
        else waiting = kept;
      },
    },
    deps.keep,
  );

  /**
   * The view is mounted and its panels read their lists (`read`): a value kept before the mount
   * is put back. False when none was waiting (the view then opens as usual).
   */
  function mount(read: Promise<unknown>): boolean {
    mounted = true;
    lists = read;
    const kept = waiting;
    waiting = null;
    if (!kept) return false;
    void restore(kept, lists);
    return true;
  }

  return { mount };
}

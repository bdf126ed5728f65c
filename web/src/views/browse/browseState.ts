// The browse view's state, shared by the parts of the view (tree counts, entry list, entry
// editor, kept page) and by its components through the view's injection key, and what the parts
// ask of each other. Plain module: no framework here.

import type { EntryRow, TreeStats } from '../../api/types';
import { clockText } from '../../lib/display';
import type { TreeNode } from '../../state/treeNode';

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

/** The view as it opens: all entries, nothing read yet. */
export function initialBrowseState(): BrowseState {
  return {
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
  };
}

/** A category's or a source's count in the tree: 0 until the counts are read, or when it has none. */
export function treeCount(stats: TreeStats | null, rows: 'byCategory' | 'bySource', key: string): number {
  return stats?.[rows].find((row) => row.key === key)?.count ?? 0;
}

/** The AI's help as the entry list uses it (the view's own instance of the common AI search). */
export interface EntryAi {
  /** The answer on screen. */
  readonly answer: { value: string };
  fallback(query: string): Promise<void>;
  ask(query: string, rows: readonly EntryRow[]): Promise<void>;
  /** Takes the answer off the screen, letting go of one under way. */
  clear(): void;
}

/** A list a panel holds, as its computed rows. */
export interface HeldRows<T> {
  readonly value: readonly T[];
}

// The nodes of the browse tree. The open node decides what the main pane shows: the entry list
// (all entries, a category, a source), a report list or one report, the new-reminder form, a
// reminder list or one reminder. Shared by the browse view, the reports and reminders panels in
// its tree, and the kept page. Plain data, no framework.

import type { ReminderRow } from '../api/types';
import { isWeekKey } from '../lib/display';

/** The kinds of tree node, in the tree's order. */
export const TREE_NODE_KINDS = [
  'all',
  'category',
  'source',
  'reportList',
  'report',
  'newReminder',
  'reminderList',
  'reminder',
] as const satisfies readonly TreeNodeKind[];
/** The kinds whose pane is the entry list. */
export const ENTRY_NODE_KINDS = ['all', 'category', 'source'] as const satisfies readonly TreeNodeKind[];
/** The kinds of the reminders panel. */
export const REMINDER_NODE_KINDS = [
  'newReminder',
  'reminderList',
  'reminder',
] as const satisfies readonly TreeNodeKind[];
export const REPORT_PERIODS = ['daily', 'weekly'] as const;
export const REMINDER_LISTS = ['recurring', 'once'] as const;

export type ReportPeriod = (typeof REPORT_PERIODS)[number];
export type ReminderList = (typeof REMINDER_LISTS)[number];

/** The sources the tree lists, in its order. */
export const TREE_SOURCES: readonly string[] = ['clipboard', 'image', 'manual'];

export type TreeNode =
  | { kind: 'all' }
  | { kind: 'category'; category: string }
  | { kind: 'source'; source: string }
  | { kind: 'reportList'; period: ReportPeriod }
  | { kind: 'report'; key: string }
  | { kind: 'newReminder' }
  | { kind: 'reminderList'; list: ReminderList }
  | { kind: 'reminder'; id: number };

export type TreeNodeKind = TreeNode['kind'];

/** The nodes whose pane is the entry list. */
export type EntryNode = Extract<TreeNode, { kind: (typeof ENTRY_NODE_KINDS)[number] }>;

const has = (kinds: readonly TreeNodeKind[], node: TreeNode): boolean => kinds.includes(node.kind);

export function isEntryNode(node: TreeNode): node is EntryNode {
  return has(ENTRY_NODE_KINDS, node);
}

export function isReminderNode(node: TreeNode): boolean {
  return has(REMINDER_NODE_KINDS, node);
}

/** What a node narrows the entry list to: a category node its category, a source node its source. */
export function entryFilters(node: TreeNode): { category: string | null; source: string | null } {
  return {
    category: node.kind === 'category' ? node.category : null,
    source: node.kind === 'source' ? node.source : null,
  };
}

/** The period of a report by its key: a week key is a weekly report's, a date a daily one's. */
export function reportPeriodOfKey(key: string): ReportPeriod {
  return isWeekKey(key) ? 'weekly' : 'daily';
}

/** The report row a node lights: the list of a period, or one report of that period. */
export function reportPeriodOf(node: TreeNode): ReportPeriod | null {
  if (node.kind === 'reportList') return node.period;
  if (node.kind === 'report') return reportPeriodOfKey(node.key);
  return null;
}

/** The list a reminder is filed under. */
export function reminderListOf(reminder: Pick<ReminderRow, 'kind'>): ReminderList {
  return reminder.kind === 'once' ? 'once' : 'recurring';
}

/**
 * What the reports and reminders panels share with the browse view they sit in: the open node
 * and the page of the list it shows, and the closing of what another panel has open.
 */
export interface TreeNav {
  readonly place: { node: TreeNode; page: number };
  /** Closes the open entry, report and reminder. */
  closeSelections(): void;
  /** Leaves the entry list for another panel: its query and answer go, and every selection closes. */
  leaveList(): void;
}

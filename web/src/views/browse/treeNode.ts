// The nodes of the browse tree. The open node decides what the main pane shows: the entry list
// (all entries, a category, a source), a report list or one report, the new-reminder form, a
// reminder list or one reminder. Plain data, no framework.

import type { ReminderRow } from '../../api/types';
import { isWeekKey } from '../../lib/display';

export type ReportPeriod = 'daily' | 'weekly';
export type ReminderList = 'recurring' | 'once';

/** The sources the tree lists, in its order. */
export const TREE_SOURCES: readonly string[] = ['clipboard', 'manual'];

export type TreeNode =
  | { kind: 'all' }
  | { kind: 'category'; category: string }
  | { kind: 'source'; source: string }
  | { kind: 'reportList'; period: ReportPeriod }
  | { kind: 'report'; key: string }
  | { kind: 'newReminder' }
  | { kind: 'reminderList'; list: ReminderList }
  | { kind: 'reminder'; id: number };

/** The nodes whose pane is the entry list. */
export type EntryNode = Extract<TreeNode, { kind: 'all' | 'category' | 'source' }>;

export function isEntryNode(node: TreeNode): node is EntryNode {
  return node.kind === 'all' || node.kind === 'category' || node.kind === 'source';
}

export function isReminderNode(node: TreeNode): boolean {
  return node.kind === 'newReminder' || node.kind === 'reminderList' || node.kind === 'reminder';
}

/** What a node narrows the entry list to: a category node its category, a source node its source. */
export function entryFilters(node: TreeNode): { category: string | null; source: string | null } {
  return {
    category: node.kind === 'category' ? node.category : null,
    source: node.kind === 'source' ? node.source : null,
  };
}

/** The report row a node lights: the list of a period, or one report of that period. */
export function reportPeriodOf(node: TreeNode): ReportPeriod | null {
  if (node.kind === 'reportList') return node.period;
  if (node.kind === 'report') return isWeekKey(node.key) ? 'weekly' : 'daily';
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

// The browse view's share of the kept page: the open tree node and the page of its list, the
// entry list's query, the AI's answer, the note not added yet, the entry open in the editor and
// the scroll offsets. Plain module: no framework here.

import type { EntryRow } from '../api/types';
import { CATEGORIES } from '../lib/display';
import { readKeptEntry, type KeptEntry } from './keptEntry';
import { keptChoice, keptId, keptInteger, keptList, keptRecord, keptString } from './keptFields';
import { readKeptQuery, type KeptQuery } from './keptQuery';
import { readEntryRow } from './keptRows';
import { REMINDER_LISTS, REPORT_PERIODS, TREE_NODE_KINDS, TREE_SOURCES, type TreeNode } from './treeNode';

export interface KeptBrowse extends KeptQuery {
  node: TreeNode;
  page: number;
  /** The rows the AI found for a query nothing matched directly; null when the page is read again. */
  aiRows: EntryRow[] | null;
  /** The entry open in the editor, with its fields as edited. */
  entry: KeptEntry | null;
  /** The scroll offset of the main pane's list or report. */
  scroll: number;
  /** The scroll offset of the tree. */
  treeScroll: number;
}

/** A kept tree node, checked against what the tree offers; null when it is none of them. */
export function readTreeNode(value: unknown): TreeNode | null {
  const record = keptRecord(value);
  if (!record) return null;
  switch (keptChoice(record['kind'], TREE_NODE_KINDS)) {
    case 'all':
      return { kind: 'all' };
    case 'newReminder':
      return { kind: 'newReminder' };
    case 'category': {
      const category = keptChoice(record['category'], CATEGORIES);
      return category === null ? null : { kind: 'category', category };
    }
    case 'source': {
      const source = keptChoice(record['source'], TREE_SOURCES);
      return source === null ? null : { kind: 'source', source };
    }
    case 'reportList': {
      const period = keptChoice(record['period'], REPORT_PERIODS);
      return period === null ? null : { kind: 'reportList', period };
    }
    case 'report': {
      const key = keptString(record['key']);
      return key === '' ? null : { kind: 'report', key };
    }
    case 'reminderList': {
      const list = keptChoice(record['list'], REMINDER_LISTS);
      return list === null ? null : { kind: 'reminderList', list };
    }
    case 'reminder': {
      const id = keptId(record['id']);
      return id === null ? null : { kind: 'reminder', id };
    }
    default:
      return null;
  }
}

/** A kept browse value, checked; null when it is not one (the view then starts as usual). */
export function readKeptBrowse(value: unknown): KeptBrowse | null {
  const record = keptRecord(value);
  if (!record) return null;
  const node = readTreeNode(record['node']);
  if (!node) return null;
  return {
    node,
    page: keptInteger(record['page'], 1, 1),
    ...readKeptQuery(record),
    aiRows: keptList(record['aiRows'], readEntryRow),
    entry: readKeptEntry(record['entry']),
    scroll: keptInteger(record['scroll'], 0, 0),
    treeScroll: keptInteger(record['treeScroll'], 0, 0),
  };
}

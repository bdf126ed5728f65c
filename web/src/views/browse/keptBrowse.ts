// The browse view's share of the kept page: the open tree node and the page of its list, the
// entry list's query, the AI's answer, the note not added yet, the entry open in the editor and
// the scroll offsets. Plain module: no framework here.

import type { EntryRow } from '../../api/types';
import { CATEGORIES } from '../../lib/display';
import { keptChoice, keptInteger, keptList, keptRecord, keptString } from '../../state/pageKeep';
import { readKeptEntry, type KeptEntry } from '../common/keptEntry';
import { TREE_SOURCES, type TreeNode } from './treeNode';

export interface KeptBrowse {
  node: TreeNode;
  page: number;
  query: string;
  answer: string;
  note: string;
  /** The rows the AI found for a query nothing matched directly; null when the page is read again. */
  aiRows: EntryRow[] | null;
  /** The entry open in the editor, with its fields as edited. */
  entry: KeptEntry | null;
  /** The scroll offset of the main pane's list or report. */
  scroll: number;
  /** The scroll offset of the tree. */
  treeScroll: number;
}

const NODE_KINDS = ['all', 'category', 'source', 'reportList', 'report', 'newReminder', 'reminderList', 'reminder'] as const;

/** A kept tree node, checked against what the tree offers; null when it is none of them. */
export function readTreeNode(value: unknown): TreeNode | null {
  const record = keptRecord(value);
  if (!record) return null;
  switch (keptChoice(record['kind'], NODE_KINDS)) {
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
      const period = keptChoice(record['period'], ['daily', 'weekly'] as const);
      return period === null ? null : { kind: 'reportList', period };
    }
    case 'report': {
      const key = keptString(record['key']);
      return key === '' ? null : { kind: 'report', key };
    }
    case 'reminderList': {
      const list = keptChoice(record['list'], ['recurring', 'once'] as const);
      return list === null ? null : { kind: 'reminderList', list };
    }
    case 'reminder': {
      const id = keptInteger(record['id'], 0, -1);
      return id < 0 ? null : { kind: 'reminder', id };
    }
    default:
      return null;
  }
}

export function readEntryRow(value: unknown): EntryRow | null {
  const record = keptRecord(value);
  if (!record) return null;
  const id = keptInteger(record['id'], 0, -1);
  if (id < 0 || typeof record['rawContent'] !== 'string') return null;
  const orNull = (key: string): string | null => (typeof record[key] === 'string' ? (record[key] as string) : null);
  return {
    id,
    rawContent: record['rawContent'],
    cleanContent: orNull('cleanContent'),
    title: orNull('title'),
    category: orNull('category'),
    tags: orNull('tags'),
    source: keptString(record['source']),
    processed: record['processed'] === true,
    createdAt: keptString(record['createdAt']),
    processedAt: orNull('processedAt'),
  };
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
    query: keptString(record['query']),
    answer: keptString(record['answer']),
    note: keptString(record['note']),
    aiRows: keptList(record['aiRows'], readEntryRow),
    entry: readKeptEntry(record['entry']),
    scroll: keptInteger(record['scroll'], 0, 0),
    treeScroll: keptInteger(record['treeScroll'], 0, 0),
  };
}

// The search view's share of the kept page. Plain module: no framework here.

import type { SearchHit } from '../../api/types';
import { keptInteger, keptList, keptRecord, keptString } from '../../state/pageKeep';
import { readKeptEntry, type KeptEntry } from '../common/keptEntry';

export interface KeptSearch {
  query: string;
  /** The AI's answer on screen. */
  answer: string;
  /** The note not recorded yet. */
  note: string;
  /**
   * The rows the AI found when the direct search found nothing: they cannot be had again without
   * asking it. Null when the direct search is simply read again.
   */
  aiHits: SearchHit[] | null;
  /** The entry open in the detail pane, with its fields as edited. */
  open: KeptEntry | null;
  /** The scroll offset of the result list. */
  scroll: number;
}

export function readSearchHit(value: unknown): SearchHit | null {
  const record = keptRecord(value);
  if (!record) return null;
  const text = (key: string): string | null => (typeof record[key] === 'string' ? (record[key] as string) : null);
  const docType = text('docType');
  const docId = text('docId');
  if (docType === null || docId === null || docId === '') return null;
  const rank = record['rank'];
  return {
    docType,
    docId,
    title: text('title') ?? '',
    content: text('content') ?? '',
    category: text('category') ?? '',
    tags: text('tags') ?? '',
    source: text('source') ?? '',
    createdAt: text('createdAt') ?? '',
    rank: typeof rank === 'number' && Number.isFinite(rank) ? rank : null,
  };
}

export function readKeptSearch(value: unknown): KeptSearch | null {
  const record = keptRecord(value);
  if (!record) return null;
  return {
    query: keptString(record['query']),
    answer: keptString(record['answer']),
    note: keptString(record['note']),
    aiHits: keptList(record['aiHits'], readSearchHit),
    open: readKeptEntry(record['open']),
    scroll: keptInteger(record['scroll'], 0, 0),
  };
}

// The search view's share of the kept page. Plain module: no framework here.

import type { SearchHit } from '../api/types';
import { readKeptEntry, type KeptEntry } from './keptEntry';
import { keptInteger, keptList, keptRecord } from './keptFields';
import { readKeptQuery, type KeptQuery } from './keptQuery';
import { readSearchHit } from './keptRows';

export interface KeptSearch extends KeptQuery {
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

export function readKeptSearch(value: unknown): KeptSearch | null {
  const record = keptRecord(value);
  if (!record) return null;
  return {
    ...readKeptQuery(record),
    aiHits: keptList(record['aiHits'], readSearchHit),
    open: readKeptEntry(record['open']),
    scroll: keptInteger(record['scroll'], 0, 0),
  };
}

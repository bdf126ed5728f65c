// The rows a view keeps on screen when they cannot be had again without asking the AI (entry
// rows, search hits), read back field by field against the API's own types. Plain module: no
// framework here.

import type { EntryRow, SearchHit } from '../api/types';
import {
  keptBoolean,
  keptId,
  keptNumberOrNull,
  keptString,
  keptStringOrNull,
  readKeptRow,
  type FieldReaders,
} from './keptFields';

const ENTRY_ROW_FIELDS: FieldReaders<Omit<EntryRow, 'id' | 'rawContent'>> = {
  cleanContent: keptStringOrNull,
  title: keptStringOrNull,
  category: keptStringOrNull,
  tags: keptStringOrNull,
  source: keptString,
  processed: (value) => keptBoolean(value, false),
  createdAt: keptString,
  processedAt: keptStringOrNull,
};

/** A kept entry row; null without its id and its text. */
export function readEntryRow(value: unknown): EntryRow | null {
  return readKeptRow(value, { id: keptId, rawContent: keptStringOrNull }, ENTRY_ROW_FIELDS);
}

const SEARCH_HIT_FIELDS: FieldReaders<Omit<SearchHit, 'docType' | 'docId'>> = {
  title: keptString,
  content: keptString,
  category: keptString,
  tags: keptString,
  source: keptString,
  createdAt: keptString,
  rank: keptNumberOrNull,
};

/** A kept search hit; null without the document it names. */
export function readSearchHit(value: unknown): SearchHit | null {
  const docId = (id: unknown): string | null => keptStringOrNull(id) || null;
  return readKeptRow(value, { docType: keptStringOrNull, docId }, SEARCH_HIT_FIELDS);
}

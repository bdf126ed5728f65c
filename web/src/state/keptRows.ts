// The rows a view keeps on screen when they cannot be had again without asking the AI (entry
// rows, search hits), read back field by field against the API's own types. Plain module: no
// framework here.

import type { EntryImage, EntryRow, OcrStatus, SearchHit } from '../api/types';
import {
  keptBoolean,
  keptChoice,
  keptId,
  keptInteger,
  keptNumberOrNull,
  keptString,
  keptStringOrNull,
  readKeptRow,
  type FieldReaders,
} from './keptFields';

const OCR_STATUSES: readonly OcrStatus[] = ['waiting', 'reading', 'read', 'none', 'failed'];

const IMAGE_FIELDS: FieldReaders<Omit<EntryImage, 'ocrStatus'>> = {
  path: keptStringOrNull,
  width: (value) => keptInteger(value, 0, 0),
  height: (value) => keptInteger(value, 0, 0),
  bytes: (value) => keptInteger(value, 0, 0),
  thumbnailPath: keptStringOrNull,
  removed: (value) => keptBoolean(value, false),
};

/** A kept entry's picture; null when there is none (or its status does not read). */
export function readKeptImage(value: unknown): EntryImage | null {
  return readKeptRow(value, { ocrStatus: (status) => keptChoice(status, OCR_STATUSES) }, IMAGE_FIELDS);
}

const ENTRY_ROW_FIELDS: FieldReaders<Omit<EntryRow, 'id' | 'rawContent'>> = {
  cleanContent: keptStringOrNull,
  title: keptStringOrNull,
  category: keptStringOrNull,
  tags: keptStringOrNull,
  source: keptString,
  processed: (value) => keptBoolean(value, false),
  createdAt: keptString,
  processedAt: keptStringOrNull,
  pinned: (value) => keptBoolean(value, false),
  image: readKeptImage,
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
  pinned: (value) => keptBoolean(value, false),
  image: readKeptImage,
};

/** A kept search hit; null without the document it names. */
export function readSearchHit(value: unknown): SearchHit | null {
  const docId = (id: unknown): string | null => keptStringOrNull(id) || null;
  return readKeptRow(value, { docType: keptStringOrNull, docId }, SEARCH_HIT_FIELDS);
}

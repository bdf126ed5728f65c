import type { EntryRow } from '../src/api/types';

/** An entry row as the journal answers it: unorganised, copied, with `原文<id>` as its text. */
export const entry = (id: number, over: Partial<EntryRow> = {}): EntryRow => ({
  id,
  rawContent: `原文${id}`,
  cleanContent: null,
  title: null,
  category: null,
  tags: null,
  source: 'clipboard',
  processed: false,
  createdAt: '2025-03-07 09:05:11',
  processedAt: null,
  ...over,
});

import type { EntryRow, SearchHit } from '../src/api/types';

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

/** A search hit on entry `<id>`, titled `标题<id>` with `内容<id>` as its text. */
export const hit = (id: string, over: Partial<SearchHit> = {}): SearchHit => ({
  docType: 'entry',
  docId: id,
  title: `标题${id}`,
  content: `内容${id}`,
  category: '',
  tags: '',
  source: 'clipboard',
  createdAt: '2025-03-07 09:05:11',
  rank: -1,
  ...over,
});

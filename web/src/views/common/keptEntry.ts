// The entry open in an editor, as the page keeps it: its id and the fields as the person left
// them, saved or not. The row itself is read again, so an entry deleted meanwhile stays closed.

import { keptInteger, keptRecord, keptString } from '../../state/pageKeep';

export interface KeptEntry {
  id: number;
  title: string;
  category: string;
  tags: string;
}

export function readKeptEntry(value: unknown): KeptEntry | null {
  const record = keptRecord(value);
  if (!record) return null;
  const id = keptInteger(record['id'], 0, -1);
  if (id < 0) return null;
  return {
    id,
    title: keptString(record['title']),
    category: keptString(record['category']),
    tags: keptString(record['tags']),
  };
}

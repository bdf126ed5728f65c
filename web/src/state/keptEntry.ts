// The entry open in an editor, as the page keeps it: its id and the fields as the person left
// them, saved or not. The row itself is read again, so an entry deleted meanwhile stays closed.
// Plain module: no framework here.

import type { EntryRow } from '../api/types';
import { keptId, keptString, readKeptRow, type FieldReaders } from './keptFields';

/** The fields of an entry the editors change. */
export type EditedField = Extract<keyof EntryRow, 'title' | 'category' | 'tags'>;

/** An entry's id and its edited fields as typed (empty where the row has none). */
export type KeptEntry = Pick<EntryRow, 'id'> & Record<EditedField, string>;

const EDITED_FIELDS: FieldReaders<Record<EditedField, string>> = {
  title: keptString,
  category: keptString,
  tags: keptString,
};

/** A kept entry of an editor; null without its id. */
export function readKeptEntry(value: unknown): KeptEntry | null {
  return readKeptRow(value, { id: keptId }, EDITED_FIELDS);
}

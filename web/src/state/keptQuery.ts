// What a view with a search keeps of it (the search view, the browse view's entry list): the
// query, the AI's answer on screen and the note not added yet. Plain module: no framework here.

import { keptString } from './keptFields';

export interface KeptQuery {
  query: string;
  /** The AI's answer on screen. */
  answer: string;
  /** The note not added yet. */
  note: string;
}

/** The query, answer and note of a kept record; a missing one is empty. */
export function readKeptQuery(record: Record<string, unknown>): KeptQuery {
  return {
    query: keptString(record['query']),
    answer: keptString(record['answer']),
    note: keptString(record['note']),
  };
}

// The text the shell keeps for the page: a version and each part's value by name, as JSON, and
// the budget for the rows a part may put in it. Plain module: no framework here.

import { keptRecord } from './keptFields';

/** The shape of the kept text; a page that reads another version starts as if nothing was kept. */
export const PAGE_KEEP_VERSION = 1;

/**
 * The kept text of parts already written as JSON, `[name, json]` in order; null when there are
 * none.
 */
export function writeKeptText(parts: ReadonlyArray<readonly [name: string, json: string]>): string | null {
  if (parts.length === 0) return null;
  const pieces = parts.map(([name, json]) => `${JSON.stringify(name)}:${json}`);
  return `{"version":${PAGE_KEEP_VERSION},"parts":{${pieces.join(',')}}}`;
}

/** The values of a kept text by part name, or null when the text is not a kept page of this version. */
export function readKeptText(text: string | null): Map<string, unknown> | null {
  if (typeof text !== 'string' || text === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const kept = keptRecord(value);
  if (!kept || kept['version'] !== PAGE_KEEP_VERSION) return null;
  const parts = keptRecord(kept['parts']);
  return parts ? new Map(Object.entries(parts)) : null;
}

/**
 * Rows are kept only while they are small: the shell holds the text in memory and the page reads
 * anything larger from the journal again.
 */
export const KEPT_ROWS_BUDGET = 256 * 1024;

export function withinBudget(value: unknown, budget: number = KEPT_ROWS_BUDGET): boolean {
  try {
    const json = JSON.stringify(value);
    return json !== undefined && json.length <= budget;
  } catch {
    return false;
  }
}

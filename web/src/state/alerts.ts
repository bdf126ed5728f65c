// The in-app alerts (reminders come due) queued in the shared state: read from the core's
// "app-alert" payload or from a kept page, shown one at a time. Plain module: no framework here.

import type { AppAlert } from '../api/types';
import { keptString } from './keptFields';

/** Reads an "app-alert" payload; texts that are missing become empty. */
export function alertFromPayload(payload: unknown): AppAlert | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  return {
    heading: keptString(record['heading']),
    title: keptString(record['title']),
    note: keptString(record['note']),
  };
}

/** "（还有 n 条）" when n alerts wait behind the one on screen, else "". */
export function moreAlertsText(queued: number): string {
  return queued > 1 ? `（还有 ${queued - 1} 条）` : '';
}

// The frame's share of the kept page: the view, the window mode and the alerts not read yet.
// Plain module: no framework here.

import type { AppAlert } from '../api/types';
import { alertFromPayload } from './alerts';
import { VIEW_NAMES, type ViewName } from './appState';
import { keptBoolean, keptChoice, keptList, keptRecord } from './keptFields';

export interface KeptFrame {
  view: ViewName;
  compact: boolean;
  alerts: AppAlert[];
}

/** A kept frame value, checked; null when it is not one. The compact window only shows search. */
export function readKeptFrame(value: unknown): KeptFrame | null {
  const record = keptRecord(value);
  if (!record) return null;
  const view = keptChoice(record['view'], VIEW_NAMES);
  if (view === null) return null;
  const compact = keptBoolean(record['compact'], view === 'search');
  const alerts = keptList(record['alerts'], (item) => {
    const alert = alertFromPayload(item);
    return alert && (alert.heading !== '' || alert.title !== '' || alert.note !== '') ? alert : null;
  });
  return { view: compact ? 'search' : view, compact, alerts: alerts ?? [] };
}

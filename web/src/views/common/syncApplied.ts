// What the open views read again when changes from other devices have been applied: the core
// sends "sync-applied" with how many entries, reminders and reports arrived. Plain module.

export const SYNC_APPLIED_EVENT = 'sync-applied';

/** Which of the journal's lists the arrival touched. */
export interface SyncAppliedParts {
  entries: boolean;
  reminders: boolean;
  reports: boolean;
}

/**
 * The lists to read again for a "sync-applied" payload: those whose count is above zero. A count
 * the payload does not give (or a payload that is no object) counts as changed, so nothing on
 * screen stays out of date.
 */
export function syncAppliedParts(payload: unknown): SyncAppliedParts {
  const record = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const touched = (key: keyof SyncAppliedParts): boolean => {
    const value = record[key];
    return typeof value === 'number' ? value > 0 : true;
  };
  return { entries: touched('entries'), reminders: touched('reminders'), reports: touched('reports') };
}

// The reminder form's fields as the person left them, kept while the shell releases the page.
// Plain module: no framework here.

import type { ReminderInput, ReminderRow } from '../api/types';
import { keptChoice, keptInteger, keptRecord, keptString } from './keptFields';

/** The kinds of reminder, in the form's order. */
export const REMINDER_KINDS = ['once', 'daily', 'weekly'] as const;
export type ReminderKind = (typeof REMINDER_KINDS)[number];

/** What the form sends, every field filled in (those a kind does not use included). */
export type ReminderFormFields = { [K in keyof ReminderInput]-?: NonNullable<ReminderInput[K]> };

export interface KeptReminderForm extends ReminderFormFields {
  /** The reminder the form changes; null for a new one. */
  reminder: ReminderRow['id'] | null;
}

/**
 * The kept fields for the form of reminder `reminder` (null: a new one); null when the kept
 * form was another one's or is not a form. A field that does not read keeps the form's own.
 */
export function readKeptReminderForm(
  value: unknown,
  reminder: number | null,
  current: ReminderFormFields,
): ReminderFormFields | null {
  const record = keptRecord(value);
  if (!record) return null;
  const kept = record['reminder'] === null ? null : keptInteger(record['reminder'], 0, -1);
  if (kept !== reminder) return null;
  const weekday = keptInteger(record['weekday'], 0, -1);
  return {
    title: keptString(record['title'], current.title),
    note: keptString(record['note'], current.note),
    kind: keptChoice(record['kind'], REMINDER_KINDS) ?? current.kind,
    fireDate: keptString(record['fireDate'], current.fireDate),
    weekday: weekday >= 0 && weekday <= 6 ? weekday : current.weekday,
    timeOfDay: keptString(record['timeOfDay'], current.timeOfDay),
  };
}

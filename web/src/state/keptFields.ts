// Readers for the values of a kept page. A kept value comes from an earlier page, so every field
// is checked: anything missing or of another type gives the fallback. Plain module: no
// framework here.

export function keptRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function keptString(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

/** A string, or null for anything else (a row's optional text). */
export function keptStringOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function keptBoolean(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

/** A whole number not below `min`; anything else gives the fallback. */
export function keptInteger(value: unknown, min: number, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min ? value : fallback;
}

/** An id: a whole number not below 0; null for anything else. */
export function keptId(value: unknown): number | null {
  const id = keptInteger(value, 0, -1);
  return id < 0 ? null : id;
}

/** A finite number, or null. */
export function keptNumberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** One of the given choices, or null. */
export function keptChoice<T extends string>(value: unknown, choices: readonly T[]): T | null {
  return typeof value === 'string' && (choices as readonly string[]).includes(value) ? (value as T) : null;
}

/** A reader for each field of a record type. */
export type FieldReaders<T> = { readonly [K in keyof T]-?: (value: unknown) => T[K] };

/** A reader for each field a record cannot do without: null when the field does not read. */
export type RequiredReaders<T> = { readonly [K in keyof T]-?: (value: unknown) => T[K] | null };

/**
 * A kept row: null unless it is a record whose `required` fields all read; its other fields are
 * read by `rest`, with their fallbacks. The fields come in the readers' order.
 */
export function readKeptRow<H, R>(
  value: unknown,
  required: RequiredReaders<H>,
  rest: FieldReaders<R>,
): (H & R) | null {
  const record = keptRecord(value);
  if (!record) return null;
  const row: Record<string, unknown> = {};
  for (const [key, read] of Object.entries<(value: unknown) => unknown>(required)) {
    const field = read(record[key]);
    if (field === null) return null;
    row[key] = field;
  }
  for (const [key, read] of Object.entries<(value: unknown) => unknown>(rest)) row[key] = read(record[key]);
  return row as H & R;
}

/** The items of a kept array that `read` accepts; null when the value is not an array. */
export function keptList<T>(value: unknown, read: (item: unknown) => T | null): T[] | null {
  if (!Array.isArray(value)) return null;
  const items: T[] = [];
  for (const item of value) {
    const accepted = read(item);
    if (accepted !== null) items.push(accepted);
  }
  return items;
}

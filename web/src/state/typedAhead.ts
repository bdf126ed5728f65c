// What the person typed while the window's process started: the tray's stand-in window took the
// keys, and hands them to the search field ("typed-ahead") once the page has painted beneath it,
// just before the window takes the keyboard. The text replaces the field's (a kept query shown
// selected is replaced by typing, as in any field).

export interface TypedAhead {
  text: string;
  /** Caret position in UTF-16 code units of `text`, as the field counts them. */
  caret: number;
  /** Enter was pressed: honoured once the results are there. */
  enter: boolean;
}

/** The event's payload read with its types checked; null when it is not one. */
export function typedAheadFromPayload(payload: unknown): TypedAhead | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { text, caret, enter } = payload as Record<string, unknown>;
  if (typeof text !== 'string') return null;
  const at = typeof caret === 'number' && Number.isInteger(caret) ? caret : text.length;
  return { text, caret: Math.min(Math.max(at, 0), text.length), enter: enter === true };
}

// What the page hands the desktop shell before the shell releases the web engine of a window that
// stayed hidden for a while, and takes back when the engine starts again on the next show: the
// person must find the page as they left it.
//
// Each view and the frame register a named part that can save its state as plain JSON data and
// restore it. The shell calls `shiyeKeepPageState()` (installed by the frame) synchronously and
// keeps the text it returns; on the next start the frame asks for it once (`takePageState`) and
// hands every part its value. A part registered later (a view mounted after the restored view
// switch) gets its value when it registers. Plain module: no framework here.

/** The shape of the kept text; a page that reads another version starts as if nothing was kept. */
export const PAGE_KEEP_VERSION = 1;

export interface KeptPart {
  /** The state to keep, as JSON data; undefined keeps nothing for this part. */
  save(): unknown;
  /** Takes back a kept value. It comes from an earlier page: every field must be checked. */
  restore(value: unknown): void;
}

export interface PageKeep {
  /**
   * Adds a part under its name (a later part under the same name replaces it). A value waiting
   * for the name is handed over now. Returns the release, for the part's unmount.
   */
  register(name: string, part: KeptPart): () => void;
  /** The kept text of every part, or null when there is nothing to keep. Never throws. */
  save(): string | null;
  /**
   * Reads a kept text and hands each part its value; values of parts not registered yet wait for
   * them. A text that is not of this page's shape is ignored. Never throws.
   */
  restore(text: string | null): void;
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

export function createPageKeep(): PageKeep {
  const parts = new Map<string, KeptPart>();
  const waiting = new Map<string, unknown>();

  // One part's failure must not cost the person the rest of the page.
  const hand = (part: KeptPart, value: unknown): void => {
    try {
      part.restore(value);
    } catch {
      // this part starts as it does on a fresh page
    }
  };

  return {
    register(name, part) {
      parts.set(name, part);
      // The value goes to the first part registered under the name: a view opened much later
      // must not come back with what was on screen before the release.
      if (waiting.has(name)) {
        const value = waiting.get(name);
        waiting.delete(name);
        hand(part, value);
      }
      return () => {
        if (parts.get(name) === part) parts.delete(name);
      };
    },

    save() {
      try {
        const pieces: string[] = [];
        for (const [name, part] of parts) {
          try {
            const json = JSON.stringify(part.save());
            if (json !== undefined) pieces.push(`${JSON.stringify(name)}:${json}`);
          } catch {
            // a part that cannot say its state is left out; the others are kept
          }
        }
        if (pieces.length === 0) return null;
        return `{"version":${PAGE_KEEP_VERSION},"parts":{${pieces.join(',')}}}`;
      } catch {
        return null;
      }
    },

    restore(text) {
      const values = readKeptText(text);
      if (!values) return;
      waiting.clear();
      for (const [name, value] of values) {
        const part = parts.get(name);
        if (part) hand(part, value);
        else waiting.set(name, value);
      }
    },
  };
}

/** Where the shell looks for the hook: the page's global object. */
export interface KeepHookHost {
  shiyeKeepPageState?: () => string | null;
}

/** Puts `shiyeKeepPageState()` on the host for the shell; returns its removal. */
export function installKeepHook(host: KeepHookHost, keep: Pick<PageKeep, 'save'>): () => void {
  const hook = (): string | null => {
    try {
      return keep.save();
    } catch {
      return null;
    }
  };
  host.shiyeKeepPageState = hook;
  return () => {
    if (host.shiyeKeepPageState === hook) delete host.shiyeKeepPageState;
  };
}

// ---- readers for kept values: anything missing or of another type gives the fallback ----

export function keptRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function keptString(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

export function keptBoolean(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

/** A whole number not below `min`; anything else gives the fallback. */
export function keptInteger(value: unknown, min: number, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min ? value : fallback;
}

/** One of the given choices, or null. */
export function keptChoice<T extends string>(value: unknown, choices: readonly T[]): T | null {
  return typeof value === 'string' && (choices as readonly string[]).includes(value) ? (value as T) : null;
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

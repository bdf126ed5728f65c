// What the page hands the desktop shell before the shell releases the web engine of a window that
// stayed hidden for a while, and takes back when the engine starts again on the next show: the
// person must find the page as they left it.
//
// Each view and the frame register a named part that can save its state as plain JSON data and
// restore it. The shell calls `shiyeKeepPageState()` (installed by the frame, see
// shell/keepHook.ts) synchronously and keeps the text it returns; on the next start the frame
// asks for it once (`takePageState`) and hands every part its value. A part registered later (a
// view mounted after the restored view switch) gets its value when it registers. This module is
// the registry of parts; the text's shape is in keptText.ts. Plain module: no framework here.

import { readKeptText, writeKeptText } from './keptText';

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
        const saved: Array<[string, string]> = [];
        for (const [name, part] of parts) {
          try {
            const json = JSON.stringify(part.save());
            if (json !== undefined) saved.push([name, json]);
          } catch {
            // a part that cannot say its state is left out; the others are kept
          }
        }
        return writeKeptText(saved);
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

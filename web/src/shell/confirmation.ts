// The page's own yes/no dialog: one question at a time in the shared state, answered by its
// buttons, Enter or Escape, or cancelled when what it was asked about leaves the screen.
// Plain module: no framework here.

import type { AppState } from '../state/appState';

export interface Confirmation {
  /** Puts the question on screen (cancelling the one there); resolves true when confirmed. */
  ask(question: string): Promise<boolean>;
  /** Answers the question on screen, if any, and takes it off. */
  answer(confirmed: boolean): void;
}

export function createConfirmation(state: Pick<AppState, 'confirmation'>): Confirmation {
  let pending: ((confirmed: boolean) => void) | null = null;
  const answer = (confirmed: boolean): void => {
    const resolve = pending;
    pending = null;
    state.confirmation = null;
    resolve?.(confirmed);
  };
  return {
    ask(question) {
      answer(false);
      state.confirmation = question;
      return new Promise<boolean>((resolve) => {
        pending = resolve;
      });
    },
    answer,
  };
}

// The folder the app keeps its database and settings in. Only the shell knows it (it differs
// from one system and user to the next), so the page asks once and keeps the answer in the
// shared state: every view that names the folder shows the same path.

import { computed, onMounted, type ComputedRef } from 'vue';
import type { WindowService } from '../api/window';
import type { AppState } from './appState';
import { useApp } from './context';

const asking = new WeakMap<object, Promise<void>>();

/**
 * Asks the shell for the data folder unless it is known or already being asked for. An answer
 * that is not a path leaves it unknown, and so does a failure: the next view to need it asks again.
 */
export function loadDataDir(state: Pick<AppState, 'dataDir'>, win: Pick<WindowService, 'dataDir'>): Promise<void> {
  if (state.dataDir !== null) return Promise.resolve();
  let pending = asking.get(state);
  if (!pending) {
    pending = win
      .dataDir()
      .then(
        (answer: unknown) => {
          if (typeof answer === 'string' && answer.trim() !== '') state.dataDir = answer;
        },
        () => undefined,
      )
      .finally(() => asking.delete(state));
    asking.set(state, pending);
  }
  return pending;
}

/** The data folder for a view: null while the shell has not named it. */
export function useDataDir(): ComputedRef<string | null> {
  const { state, win } = useApp();
  onMounted(() => void loadDataDir(state, win));
  return computed(() => state.dataDir);
}

// The "多设备同步" section's state and actions: the core's sync status, asked for when the section
// is shown and kept current by the "sync-status" event while it is; the passphrase; one pass on
// demand; and the folder dialog of the shell. `createSync` works on the state object it is given
// (reactive in the view, plain in tests); `useSync` ties it to the component's life.

import { onMounted, onUnmounted, reactive } from 'vue';
import type { Unsubscribe } from '../../api/bridge';
import type { Api } from '../../api/client';
import type { Settings, SyncStatus } from '../../api/types';
import type { WindowService } from '../../api/window';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';
import {
  passphraseProblem,
  statusLoadErrorText,
  syncNowResultFrom,
  syncNowText,
  syncStatusFrom,
} from './syncStatus';

export const SYNC_STATUS_EVENT = 'sync-status';
export const PASSPHRASE_SET_TOAST = '同步口令已设置';

export interface SyncViewState {
  /** The core's status as last heard; null until it has answered. */
  status: SyncStatus | null;
  /** Why the status could not be read (an older core, say); null once it has been. */
  loadError: string | null;
  /** What is typed in the passphrase field; cleared once the core has taken it. */
  passphrase: string;
  passphraseBusy: boolean;
  /** The page's or the core's words on the last passphrase given. */
  passphraseError: string | null;
  syncing: boolean;
  /** "写出 N 项，收到 N 项" of the last pass asked for here. */
  syncResult: string | null;
  syncErrors: string[];
  picking: boolean;
}

export function initialSyncState(): SyncViewState {
  return {
    status: null,
    loadError: null,
    passphrase: '',
    passphraseBusy: false,
    passphraseError: null,
    syncing: false,
    syncResult: null,
    syncErrors: [],
    picking: false,
  };
}

export interface SyncDeps extends Pick<ViewDeps, 'listen' | 'toast'> {
  api: Pick<Api, 'syncStatus' | 'syncNow' | 'setSyncPassphrase'>;
  win: Pick<WindowService, 'pickFolder'>;
}

export interface SyncControl {
  /** Listens to "sync-status" and asks for the status as it is; returns the release. */
  start(): Unsubscribe;
  /** Asks the core for the status again. */
  refresh(): Promise<void>;
  setPassphrase(): Promise<void>;
  syncNow(): Promise<void>;
  /** Opens the shell's folder dialog at the form's folder and puts the chosen one in the form. */
  chooseFolder(form: Pick<Settings, 'syncFolder'>): Promise<void>;
}

export function createSync(deps: SyncDeps, state: SyncViewState): SyncControl {
  const { api, win, listen, toast } = deps;
  // Counts the statuses taken, so a slow answer never replaces a newer event.
  let changes = 0;

  const take = (payload: unknown): boolean => {
    const status = syncStatusFrom(payload);
    if (status === null) return false;
    changes += 1;
    state.status = status;
    state.loadError = null;
    return true;
  };

  async function refresh(): Promise<void> {
    const asked = changes;
    try {
      const answer = await api.syncStatus();
      if (changes === asked && !take(answer)) state.loadError = statusLoadErrorText('回复无法识别');
    } catch (reason) {
      if (changes === asked) state.loadError = statusLoadErrorText(errorText(reason));
    }
  }

  return {
    start() {
      const release = listen(SYNC_STATUS_EVENT, take);
      void refresh();
      return release;
    },

    refresh,

    async setPassphrase() {
      if (state.passphraseBusy) return;
      const passphrase = state.passphrase;
      const problem = passphraseProblem(passphrase);
      state.passphraseError = problem;
      if (problem !== null) return;
      state.passphraseBusy = true;
      try {
        await api.setSyncPassphrase(passphrase);
        state.passphrase = '';
        if (state.status !== null) state.status = { ...state.status, keySet: true };
        toast(PASSPHRASE_SET_TOAST);
        void refresh();
      } catch (reason) {
        // The core's own words: too short, no folder yet, not the group's passphrase.
        state.passphraseError = errorText(reason);
      } finally {
        state.passphraseBusy = false;
      }
    },

    async syncNow() {
      if (state.syncing) return;
      state.syncing = true;
      state.syncResult = null;
      state.syncErrors = [];
      try {
        const result = syncNowResultFrom(await api.syncNow());
        state.syncResult = syncNowText(result);
        state.syncErrors = result.errors;
      } catch (reason) {
        state.syncErrors = [errorText(reason)];
      } finally {
        state.syncing = false;
      }
      await refresh();
    },

    async chooseFolder(form) {
      if (state.picking) return;
      state.picking = true;
      try {
        const chosen = await win.pickFolder(form.syncFolder);
        if (chosen !== null) form.syncFolder = chosen;
      } catch (reason) {
        toast('无法打开文件夹选择窗口：' + errorText(reason));
      } finally {
        state.picking = false;
      }
    },
  };
}

/** The section's state and actions for a component, listening while it is mounted. */
export function useSync(deps: SyncDeps): { state: SyncViewState } & SyncControl {
  const state = reactive<SyncViewState>(initialSyncState());
  const control = createSync(deps, state);
  let release: Unsubscribe | undefined;
  onMounted(() => {
    release = control.start();
  });
  onUnmounted(() => release?.());
  return { state, ...control };
}

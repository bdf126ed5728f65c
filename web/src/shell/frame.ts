// The frame's behaviour: start-up, the core events it handles, window modes, alerts, Escape,
// toasts and theme. No framework here: it works on the state object it is given (reactive in
// the app, plain in tests) and is torn down with `stop()`. Each concern has its own module:
// the dialog (confirmation.ts), the window (windowModes.ts), events and keys (frameEvents.ts),
// the kept page (frameKeep.ts, keepHook.ts); this one puts them together.

import type { Transport, Unsubscribe } from '../api/bridge';
import type { Api } from '../api/client';
import type { WindowService } from '../api/window';
import { errorText } from '../lib/errors';
import type { AppState } from '../state/appState';
import type { FrameActions } from '../state/context';
import type { PageKeep } from '../state/pageKeep';
import { createConfirmation } from './confirmation';
import { escapeHandler, frameEventHandlers } from './frameEvents';
import { registerKeptFrame, takeKeptPage } from './frameKeep';
import { installKeepHook, type KeepHookHost } from './keepHook';
import type { ThemeController } from './theme';
import { createToaster } from './toast';
import { createWindowModes } from './windowModes';

export interface KeyTarget {
  addEventListener(type: 'keydown', listener: (event: KeyboardEvent) => void): void;
  removeEventListener(type: 'keydown', listener: (event: KeyboardEvent) => void): void;
}

export interface FrameDeps {
  state: AppState;
  api: Api;
  win: WindowService;
  events: Pick<Transport, 'listen' | 'ready'>;
  theme: ThemeController;
  /** Where the page-wide key handler goes (the document). */
  keys: KeyTarget;
  keep: PageKeep;
  /** Where `shiyeKeepPageState()` is put for the shell while the frame runs. */
  hookHost: KeepHookHost;
}

export interface Frame extends FrameActions {
  /** Returns when the geometry of the last mode switch has been applied (for tests). */
  settled(): Promise<void>;
}

export function createFrame(deps: FrameDeps): Frame {
  const { state, api, win, events, theme, keys, keep } = deps;
  const toaster = createToaster(state);
  const releases: Unsubscribe[] = [];
  let stopped = false;

  const confirmation = createConfirmation(state);
  // A question belongs to what was on screen when it was asked: once the view changes or the
  // window goes away it is answered "no", so its "确定" can never act on something out of sight.
  // Every view switch and every hide of the page goes through here.
  const modes = createWindowModes({ state, api, win, leaveScreen: () => confirmation.answer(false) });

  const dismissAlert = (): void => {
    state.alerts.shift();
  };

  const onKey = escapeHandler(state, {
    answerConfirmation: confirmation.answer,
    dismissAlert,
    hideWindow: modes.hideWindow,
  });

  releases.push(registerKeptFrame(keep, state));

  const loadSettings = async (): Promise<void> => {
    const settings = await api.getSettings();
    if (stopped) return;
    state.settings = settings;
    theme.set(settings.theme);
  };

  /** The settings, or the dark theme and a toast when they cannot be read. */
  const startSettings = async (): Promise<void> => {
    try {
      await loadSettings();
    } catch (reason) {
      if (stopped) return;
      theme.set('dark');
      toaster.show('读取设置失败：' + errorText(reason));
    }
  };

  const startWindowState = async (): Promise<void> => {
    try {
      const saved = await api.getWindowState();
      if (stopped) return;
      state.windowState = saved ?? {};
    } catch {
      if (stopped) return;
      state.windowState = {};
    }
  };

  /** Everything the frame listens to while it runs, each with its release. */
  const listenAll = (): void => {
    theme.watchSystem();
    releases.push(modes.watchWindow());
    for (const [name, handler] of Object.entries(frameEventHandlers(state, modes))) {
      releases.push(events.listen(name, handler));
    }
    keys.addEventListener('keydown', onKey);
    releases.push(() => keys.removeEventListener('keydown', onKey));
    releases.push(installKeepHook(deps.hookHost, keep));
  };

  return {
    toast: (message) => toaster.show(message),
    reloadSettings: loadSettings,
    confirm: confirmation.ask,
    answerConfirmation: confirmation.answer,
    listen: (name, handler) => events.listen(name, handler),
    applyTheme: (value) => theme.set(value),
    toFull: () => modes.showView('browse'),
    toCompact: modes.toCompact,
    showView: modes.showView,
    openView: modes.setView,
    toggleMaximize: modes.toggleMaximize,
    readMaximized: modes.readMaximized,
    dismissAlert,
    hideWindow: modes.hideWindow,
    startDragging: modes.startDragging,

    async start() {
      await startSettings();
      if (stopped) return;
      await startWindowState();
      if (stopped) return;
      listenAll();
      await takeKeptPage(win, keep, () => stopped);
      if (stopped) return;
      events.ready();
    },

    stop() {
      stopped = true;
      confirmation.answer(false);
      for (const release of releases.splice(0)) release();
      theme.dispose();
      modes.dispose();
      toaster.dispose();
    },

    settled: modes.settled,
  };
}

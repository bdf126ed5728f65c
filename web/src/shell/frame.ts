// The frame's behaviour: start-up, the core events it handles, window modes, alerts, Escape,
// toasts and theme. No framework here: it works on the state object it is given (reactive in
// the app, plain in tests) and is torn down with `stop()`.

import type { Transport, Unsubscribe } from '../api/bridge';
import type { Api } from '../api/client';
import type { AppAlert } from '../api/types';
import type { WindowService } from '../api/window';
import { errorText } from '../lib/errors';
import { VIEW_NAMES, windowMode, type AppState, type ViewName, type WindowMode } from '../state/appState';
import type { FrameActions } from '../state/context';
import {
  installKeepHook,
  keptBoolean,
  keptChoice,
  keptList,
  type KeepHookHost,
  type PageKeep,
} from '../state/pageKeep';
import { applyGeometry, createGeometrySaver } from './geometry';
import type { ThemeController } from './theme';
import { createToaster } from './toast';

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

/** "（还有 n 条）" when n alerts wait behind the one on screen, else "". */
export function moreAlertsText(queued: number): string {
  return queued > 1 ? `（还有 ${queued - 1} 条）` : '';
}

/** Reads an "app-alert" payload; texts that are missing become empty. */
export function alertFromPayload(payload: unknown): AppAlert | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const text = (value: unknown): string => (typeof value === 'string' ? value : '');
  return { heading: text(record['heading']), title: text(record['title']), note: text(record['note']) };
}

/** The frame's share of the kept page: the view, the window mode and the alerts not read yet. */
export interface KeptFrame {
  view: ViewName;
  compact: boolean;
  alerts: AppAlert[];
}

/** A kept frame value, checked; null when it is not one. The compact window only shows search. */
export function readKeptFrame(value: unknown): KeptFrame | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  const view = keptChoice(record['view'], VIEW_NAMES);
  if (view === null) return null;
  const compact = keptBoolean(record['compact'], view === 'search');
  const alerts = keptList(record['alerts'], (item) => {
    const alert = alertFromPayload(item);
    return alert && (alert.heading !== '' || alert.title !== '' || alert.note !== '') ? alert : null;
  });
  return { view: compact ? 'search' : view, compact, alerts: alerts ?? [] };
}

const ignore = (): void => undefined;

export function createFrame(deps: FrameDeps): Frame {
  const { state, api, win, events, theme, keys, keep } = deps;
  const toaster = createToaster(state);
  const releases: Unsubscribe[] = [];
  let stopped = false;
  let geometry: Promise<void> = Promise.resolve();

  const saver = createGeometrySaver({
    win,
    mode: () => windowMode(state),
    cache: () => state.windowState,
    setCache: (next) => {
      state.windowState = next;
    },
    save: (next) => api.saveWindowState(next),
    maximized: (value) => {
      state.maximized = value;
    },
  });

  const apply = (mode: WindowMode): void => {
    const cache = state.windowState;
    geometry = geometry.then(() => applyGeometry(win, cache, mode));
  };

  let confirmationAnswer: ((confirmed: boolean) => void) | null = null;
  const answerConfirmation = (confirmed: boolean): void => {
    const answer = confirmationAnswer;
    confirmationAnswer = null;
    state.confirmation = null;
    answer?.(confirmed);
  };

  // A question belongs to what was on screen when it was asked: once the view changes or the
  // window goes away it is answered "no", so its "确定" can never act on something out of sight.
  // Every view switch and every hide of the page goes through here.
  const leaveScreen = (): void => {
    answerConfirmation(false);
  };

  const setView = (view: ViewName): void => {
    leaveScreen();
    state.view = view;
  };

  const showView = (view: ViewName): void => {
    state.compact = false;
    setView(view);
    apply('full');
  };

  const toCompact = (): void => {
    if (state.maximized) {
      // The compact window has no maximise toggle: leave the maximised state first.
      geometry = geometry.then(() =>
        win.unmaximize().then(() => {
          state.maximized = false;
        }, ignore),
      );
    }
    state.compact = true;
    setView('search');
    apply('compact');
  };

  const dismissAlert = (): void => {
    state.alerts.shift();
  };

  const hideWindow = (): void => {
    leaveScreen();
    win.hide().catch(ignore);
  };

  const onKey = (event: KeyboardEvent): void => {
    if (event.key !== 'Escape' || event.isComposing) return;
    // Escape answers the dialog on screen and does nothing else.
    if (state.confirmation !== null) answerConfirmation(false);
    else if (state.alerts.length > 0) dismissAlert();
    else hideWindow();
  };

  const eventHandlers: Record<string, (payload: unknown) => void> = {
    'focus-search': () => {
      toCompact();
      state.focusSearchRequests += 1;
    },
    'show-settings': () => showView('settings'),
    'show-summary': () => showView('browse'),
    'show-reminders': () => {
      state.pendingReminders = true;
      showView('browse');
    },
    'show-about': () => showView('about'),
    // The tray's "忘记最近…" items: the settings view shows the count and asks.
    ...Object.fromEntries(
      ['forget-recent-15m', 'forget-recent-1h', 'forget-recent-today'].map((name) => [
        name,
        () => {
          showView('settings');
          state.pendingForget = name;
        },
      ]),
    ),
    'app-alert': (payload) => {
      const alert = alertFromPayload(payload);
      if (alert) state.alerts.push(alert);
    },
  };

  // The window keeps its size while the shell releases the page, so a restored mode is only the
  // page's: no geometry is applied.
  releases.push(
    keep.register('frame', {
      save: (): KeptFrame => ({ view: state.view, compact: state.compact, alerts: state.alerts.map((a) => ({ ...a })) }),
      restore(value) {
        const kept = readKeptFrame(value);
        if (!kept) return;
        state.compact = kept.compact;
        state.view = kept.view;
        state.alerts.unshift(...kept.alerts);
      },
    }),
  );

  // Asked once the frame listens and before `ready()`: the events the shell held back (a shortcut
  // that wants the compact search, a tray item) then act on the page as it was left, as they
  // would have if the page had stayed.
  const takeKeptPage = async (): Promise<void> => {
    const text = await win.takePageState().catch(() => null);
    if (stopped) return;
    keep.restore(text);
  };

  const loadSettings = async (): Promise<void> => {
    const settings = await api.getSettings();
    if (stopped) return;
    state.settings = settings;
    theme.set(settings.theme);
  };

  return {
    toast: (message) => toaster.show(message),
    reloadSettings: loadSettings,
    confirm(question) {
      answerConfirmation(false);
      state.confirmation = question;
      return new Promise<boolean>((resolve) => {
        confirmationAnswer = resolve;
      });
    },
    answerConfirmation,
    listen: (name, handler) => events.listen(name, handler),
    applyTheme: (value) => theme.set(value),
    toFull: () => showView('browse'),
    toCompact,
    showView,
    openView: setView,
    async toggleMaximize() {
      const target = !state.maximized;
      try {
        await (target ? win.maximize() : win.unmaximize());
        state.maximized = target;
      } catch {
        // the window stays as it was
      }
    },
    async readMaximized() {
      state.maximized = await win.isMaximized().catch(() => false);
    },
    dismissAlert,
    hideWindow,
    startDragging() {
      win.startDragging().catch(ignore);
    },

    async start() {
      try {
        await loadSettings();
        if (stopped) return;
      } catch (reason) {
        if (stopped) return;
        theme.set('dark');
        toaster.show('读取设置失败：' + errorText(reason));
      }

      try {
        const saved = await api.getWindowState();
        if (stopped) return;
        state.windowState = saved ?? {};
      } catch {
        if (stopped) return;
        state.windowState = {};
      }

      theme.watchSystem();
      releases.push(win.onChanged(() => saver.changed()));
      for (const [name, handler] of Object.entries(eventHandlers)) {
        releases.push(events.listen(name, handler));
      }
      keys.addEventListener('keydown', onKey);
      releases.push(() => keys.removeEventListener('keydown', onKey));
      releases.push(installKeepHook(deps.hookHost, keep));
      await takeKeptPage();
      if (stopped) return;
      events.ready();
    },

    stop() {
      stopped = true;
      answerConfirmation(false);
      for (const release of releases.splice(0)) release();
      theme.dispose();
      saver.dispose();
      toaster.dispose();
    },

    settled: () => geometry,
  };
}

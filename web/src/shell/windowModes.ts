// The window as the frame drives it: the view shown, the compact and full modes with their
// geometry, maximising, hiding and dragging, and saving the geometry when the person resizes or
// moves the window. Plain module: no framework here.

import type { Unsubscribe } from '../api/bridge';
import type { Api } from '../api/client';
import type { WindowService } from '../api/window';
import { windowMode, type AppState, type ViewName, type WindowMode } from '../state/appState';
import { applyGeometry, createGeometrySaver } from './geometry';

export interface WindowModesDeps {
  state: AppState;
  api: Pick<Api, 'saveWindowState'>;
  win: WindowService;
  /** Called before every view switch and hide: what was on screen goes out of sight. */
  leaveScreen(): void;
}

export interface WindowModes {
  /** Switches to another view in the window as it is. */
  setView(view: ViewName): void;
  /** Switches to a view in the full window, sized for it. */
  showView(view: ViewName): void;
  toCompact(): void;
  hideWindow(): void;
  toggleMaximize(): Promise<void>;
  readMaximized(): Promise<void>;
  startDragging(): void;
  /** Saves the geometry after the window's resizes and moves; returns the release. */
  watchWindow(): Unsubscribe;
  /** Resolves when the geometry of the last mode switch has been applied. */
  settled(): Promise<void>;
  dispose(): void;
}

const ignore = (): void => undefined;

export function createWindowModes(deps: WindowModesDeps): WindowModes {
  const { state, api, win, leaveScreen } = deps;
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

  const setView = (view: ViewName): void => {
    leaveScreen();
    state.view = view;
  };

  return {
    setView,

    showView(view) {
      state.compact = false;
      setView(view);
      apply('full');
    },

    toCompact() {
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
    },

    hideWindow() {
      leaveScreen();
      win.hide().catch(ignore);
    },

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

    startDragging() {
      win.startDragging().catch(ignore);
    },

    watchWindow: () => win.onChanged(() => saver.changed()),
    settled: () => geometry,
    dispose: () => saver.dispose(),
  };
}

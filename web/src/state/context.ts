// What the frame hands to every component: the shared state, the client API, the window, the
// frame's own actions (toasts, theme, mode switches) and the page keep the views register with.

import { inject, type InjectionKey } from 'vue';
import type { Unsubscribe } from '../api/bridge';
import type { Api } from '../api/client';
import type { WindowService } from '../api/window';
import type { AppState, ViewName } from './appState';
import type { PageKeep } from './pageKeep';

export interface FrameActions {
  /** Start-up of the frame, run when the page is mounted; resolves once it listens to events. */
  start(): Promise<void>;
  /** Releases every listener and timer of the frame (page torn down). */
  stop(): void;
  toast(message: string): void;
  /** Loads the settings anew, stores them and applies their theme; rejects with the error text. */
  reloadSettings(): Promise<void>;
  /**
   * Asks a yes/no question in the page's own modal dialog; resolves true when confirmed.
   * A new question cancels the one on screen.
   */
  confirm(question: string): Promise<boolean>;
  /** Answers the dialog on screen (button, Enter or Escape); a view switch or hide cancels it. */
  answerConfirmation(confirmed: boolean): void;
  /** Listens to a core event for as long as the caller needs it. */
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe;
  /** Remembers a theme value ("dark", "light", "system") and applies it. */
  applyTheme(theme: string): void;
  toFull(): void;
  toCompact(): void;
  /** Switches to a view in the full window, sized for it. */
  showView(view: ViewName): void;
  /** Switches to another view in the window as it is (the buttons inside a view). */
  openView(view: ViewName): void;
  toggleMaximize(): Promise<void>;
  readMaximized(): Promise<void>;
  dismissAlert(): void;
  hideWindow(): void;
  startDragging(): void;
}

export interface AppContext {
  state: AppState;
  api: Api;
  win: WindowService;
  frame: FrameActions;
  /** What the page keeps while the shell releases the web engine of a hidden window. */
  keep: PageKeep;
}

export const AppKey: InjectionKey<AppContext> = Symbol('shiye-app');

export function useApp(): AppContext {
  const context = inject(AppKey);
  if (!context) throw new Error('useApp() outside the app frame');
  return context;
}

/**
 * What a view's logic is handed: the client API, the shared state, the frame's toasts, questions
 * and core events, and the page keep. Each composable or module asks for the fields it uses
 * (`Pick<ViewDeps, ...>`), so a test hands it only that.
 */
export interface ViewDeps {
  api: Api;
  state: AppState;
  toast(message: string): void;
  /** Asks in the page's own dialog; resolves true when confirmed. */
  confirm(question: string): Promise<boolean>;
  /** Listens to a core event; returns the release. */
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe;
  /** Where a view keeps its state while the shell releases the page. */
  keep: Pick<PageKeep, 'register'>;
}

/** The view deps of an app context. */
export function viewDeps({ state, api, frame, keep }: AppContext): ViewDeps {
  return {
    api,
    state,
    toast: (message) => frame.toast(message),
    confirm: (question) => frame.confirm(question),
    listen: (event, handler) => frame.listen(event, handler),
    keep,
  };
}

/** The view deps of the app the calling component is mounted in. */
export function useViewDeps(): ViewDeps {
  return viewDeps(useApp());
}

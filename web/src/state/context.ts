// What the frame hands to every component: the shared state, the client API, the window and
// the frame's own actions (toasts, theme, mode switches).

import { inject, type InjectionKey } from 'vue';
import type { Api } from '../api/client';
import type { WindowService } from '../api/window';
import type { AppState, ViewName } from './appState';

export interface FrameActions {
  /** Start-up of the frame, run when the page is mounted; resolves once it listens to events. */
  start(): Promise<void>;
  /** Releases every listener and timer of the frame (page torn down). */
  stop(): void;
  toast(message: string): void;
  /** Remembers a theme value ("dark", "light", "system") and applies it. */
  applyTheme(theme: string): void;
  toFull(): void;
  toCompact(): void;
  showView(view: ViewName): void;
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
}

export const AppKey: InjectionKey<AppContext> = Symbol('shiye-app');

export function useApp(): AppContext {
  const context = inject(AppKey);
  if (!context) throw new Error('useApp() outside the app frame');
  return context;
}

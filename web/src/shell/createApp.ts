// Builds the application around one transport: shared state, client API, window service and
// the frame, handed to every component through provide/inject.

import { createApp, reactive, type App } from 'vue';
import type { Transport } from '../api/bridge';
import { createApi } from '../api/client';
import { createWindowService } from '../api/window';
import { initialState, type AppState } from '../state/appState';
import { AppKey, type AppContext } from '../state/context';
import { createPageKeep } from '../state/pageKeep';
import AppFrame from './AppFrame.vue';
import { createFrame, type Frame, type KeyTarget } from './frame';
import type { KeepHookHost } from './keepHook';
import { shellColorScheme } from './shellColorScheme';
import { createThemeController, type ColorSchemeQuery, type ThemeRoot } from './theme';

export interface PageEnvironment {
  root: ThemeRoot;
  colorScheme: ColorSchemeQuery | null;
  keys: KeyTarget;
  /** Where the shell finds `shiyeKeepPageState()`: the page's global object unless given. */
  hookHost?: KeepHookHost;
}

export function browserEnvironment(): PageEnvironment {
  return {
    root: document.documentElement,
    colorScheme:
      typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null,
    keys: document,
  };
}

export interface ShiyeContext extends AppContext {
  frame: Frame;
}

export function createAppContext(transport: Transport, env: PageEnvironment = browserEnvironment()): ShiyeContext {
  const state = reactive(initialState()) as AppState;
  const api = createApi(transport);
  const win = createWindowService(transport);
  const theme = createThemeController(env.root, shellColorScheme(transport, env.colorScheme));
  const keep = createPageKeep();
  const hookHost = env.hookHost ?? (globalThis as KeepHookHost);
  const frame = createFrame({ state, api, win, events: transport, theme, keys: env.keys, keep, hookHost });
  return { state, api, win, frame, keep };
}

export function createShiyeApp(transport: Transport, env?: PageEnvironment): { app: App; context: ShiyeContext } {
  const context = createAppContext(transport, env);
  const app = createApp(AppFrame);
  app.provide(AppKey, context);
  return { app, context };
}

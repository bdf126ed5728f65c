// The interface state shared by the frame and every view.

import type { AppAlert, CaptureStatus, Settings, WindowState } from '../api/types';
import type { TypedAhead } from './typedAhead';

export const VIEW_NAMES = ['search', 'browse', 'settings', 'about', 'ai-log'] as const;
export type ViewName = (typeof VIEW_NAMES)[number];
export type WindowMode = 'compact' | 'full';

export interface AppState {
  /** Compact window (quick search) or full window (browsing); the window mode follows it. */
  compact: boolean;
  view: ViewName;
  /** The settings as last loaded or saved; null until the first load. */
  settings: Settings | null;
  /** The message of the toast on screen, or null. */
  toast: string | null;
  /** Set by the tray's reminders item; the browse view opens a new reminder and clears it. */
  pendingReminders: boolean;
  /** Set by the tray's "忘记最近…" items; the settings view asks about it and clears it. */
  pendingForget: string | null;
  /** In-app alerts in order of arrival; the first one is on screen. */
  alerts: AppAlert[];
  /** Whether the window is maximised, for the header's toggle. */
  maximized: boolean;
  /** The window geometry last read or written. */
  windowState: WindowState;
  /** Counts the requests to put the keyboard focus in the search field. */
  focusSearchRequests: number;
  /** Keys typed into the stand-in window while the page started; the search view takes them. */
  typedAhead: TypedAhead | null;
  /** The question of the confirmation dialog on screen, or null. */
  confirmation: string | null;
  /** The app's data folder as the shell names it; null until it has answered. */
  dataDir: string | null;
  /** Whether recording the clipboard is paused; null until the core has answered. */
  capture: CaptureStatus | null;
}

export function initialState(): AppState {
  return {
    compact: true,
    view: 'search',
    settings: null,
    toast: null,
    pendingReminders: false,
    pendingForget: null,
    alerts: [],
    maximized: false,
    windowState: {},
    focusSearchRequests: 0,
    typedAhead: null,
    confirmation: null,
    dataDir: null,
    capture: null,
  };
}

export function windowMode(state: Pick<AppState, 'compact'>): WindowMode {
  return state.compact ? 'compact' : 'full';
}

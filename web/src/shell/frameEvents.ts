// What the frame does on the core's events (the shortcut, the tray's items, alerts) and on the
// Escape key. Plain module: no framework here.

import { alertFromPayload } from '../state/alerts';
import type { AppState } from '../state/appState';
import { typedAheadFromPayload } from '../state/typedAhead';
import type { WindowModes } from './windowModes';

/** The tray's "忘记最近…" items: the settings view shows the count and asks. */
export const FORGET_EVENTS = ['forget-recent-15m', 'forget-recent-1h', 'forget-recent-today'] as const;

/** The frame's handler of each core event it listens to, by event name. */
export function frameEventHandlers(
  state: AppState,
  modes: Pick<WindowModes, 'showView' | 'toCompact'>,
): Record<string, (payload: unknown) => void> {
  const { showView } = modes;
  return {
    'focus-search': () => {
      modes.toCompact();
      state.focusSearchRequests += 1;
    },
    'typed-ahead': (payload) => {
      const typed = typedAheadFromPayload(payload);
      if (typed === null) return;
      modes.toCompact();
      state.typedAhead = typed;
    },
    'show-settings': () => showView('settings'),
    'show-summary': () => showView('browse'),
    'show-reminders': () => {
      state.pendingReminders = true;
      showView('browse');
    },
    'show-about': () => showView('about'),
    ...Object.fromEntries(
      FORGET_EVENTS.map((name) => [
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
}

export interface EscapeActions {
  answerConfirmation(confirmed: boolean): void;
  dismissAlert(): void;
  hideWindow(): void;
}

/** The page-wide key handler: Escape closes what is on top, and the window when nothing is. */
export function escapeHandler(
  state: Pick<AppState, 'confirmation' | 'alerts'>,
  actions: EscapeActions,
): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.key !== 'Escape' || event.isComposing) return;
    // Escape answers the dialog on screen and does nothing else.
    if (state.confirmation !== null) actions.answerConfirmation(false);
    else if (state.alerts.length > 0) actions.dismissAlert();
    else actions.hideWindow();
  };
}

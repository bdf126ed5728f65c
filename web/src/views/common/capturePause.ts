// Pausing the recording of the clipboard: the choices offered, the header's words, and the one
// place that keeps the shared pause state current (the command's answers and the core's
// "capture-status" event, which also comes when the tray pauses or a timed pause runs out).

import type { Unsubscribe } from '../../api/bridge';
import type { Api } from '../../api/client';
import type { CaptureStatus } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { AppState } from '../../state/appState';
import type { ViewDeps } from '../../state/context';

export interface PauseChoice {
  label: string;
  /** null: until resumed. */
  minutes: number | null;
}

export const PAUSE_CHOICES: readonly PauseChoice[] = [
  { label: '15 分钟', minutes: 15 },
  { label: '1 小时', minutes: 60 },
  { label: '直到恢复', minutes: null },
];

export const PAUSED_BADGE = '已暂停';

/** Reads a "capture-status" payload or a command's answer; null when it is not one. */
export function captureStatusFrom(payload: unknown): CaptureStatus | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  if (typeof record['paused'] !== 'boolean') return null;
  const until = record['until'];
  return {
    paused: record['paused'],
    until: typeof until === 'string' ? until : null,
    untilResume: record['untilResume'] === true,
  };
}

/** How long the pause lasts, for the badge's tooltip and the settings view. */
export function pauseDetail(status: CaptureStatus | null): string {
  if (!status?.paused) return '正在记录剪贴板';
  if (status.untilResume) return '已暂停记录剪贴板，直到恢复';
  // A stored time text: its date, hours and minutes.
  if (status.until !== null) return `已暂停记录剪贴板，至 ${status.until.slice(0, 16)}`;
  return '已暂停记录剪贴板';
}

export interface CapturePauseDeps extends Pick<ViewDeps, 'listen' | 'toast'> {
  state: Pick<AppState, 'capture'>;
  api: Pick<Api, 'pauseCapture' | 'resumeCapture' | 'captureStatus'>;
}

export interface CapturePause {
  /** Listens to "capture-status" and asks for the state as it is; returns the release. */
  start(): Unsubscribe;
  pause(choice: PauseChoice): Promise<void>;
  resume(): Promise<void>;
}

export function createCapturePause(deps: CapturePauseDeps): CapturePause {
  const { state, api, listen, toast } = deps;
  // Counts changes seen, so a slow first answer never overwrites a newer event.
  let changes = 0;

  const take = (payload: unknown): void => {
    const status = captureStatusFrom(payload);
    if (status === null) return;
    changes += 1;
    state.capture = status;
  };

  return {
    start() {
      const release = listen('capture-status', take);
      const asked = changes;
      api.captureStatus().then(
        (answer) => {
          if (changes === asked) take(answer);
        },
        // Without an answer the header simply shows no badge.
        () => undefined,
      );
      return release;
    },
    async pause(choice) {
      try {
        take(await api.pauseCapture(choice.minutes));
      } catch (reason) {
        toast('暂停失败：' + errorText(reason));
      }
    },
    async resume() {
      try {
        take(await api.resumeCapture());
      } catch (reason) {
        toast('恢复失败：' + errorText(reason));
      }
    },
  };
}

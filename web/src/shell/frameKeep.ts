// The frame's share of the kept page, and taking the kept page back when the frame starts.
// Plain module: no framework here.

import type { WindowService } from '../api/window';
import type { AppState } from '../state/appState';
import { readKeptFrame, type KeptFrame } from '../state/keptFrame';
import type { PageKeep } from '../state/pageKeep';

/**
 * Registers the view, the window mode and the alerts not read yet with the page keep; returns
 * the release. The window keeps its size while the shell releases the page, so a restored mode
 * is only the page's: no geometry is applied.
 */
export function registerKeptFrame(keep: Pick<PageKeep, 'register'>, state: AppState): () => void {
  return keep.register('frame', {
    save: (): KeptFrame => ({ view: state.view, compact: state.compact, alerts: state.alerts.map((a) => ({ ...a })) }),
    restore(value) {
      const kept = readKeptFrame(value);
      if (!kept) return;
      state.compact = kept.compact;
      state.view = kept.view;
      state.alerts.unshift(...kept.alerts);
    },
  });
}

/**
 * Asks the shell for the kept page once and hands it to the page keep, unless the frame stopped
 * meanwhile. Asked once the frame listens and before `ready()`: the events the shell held back (a
 * shortcut that wants the compact search, a tray item) then act on the page as it was left, as
 * they would have if the page had stayed.
 */
export async function takeKeptPage(
  win: Pick<WindowService, 'takePageState'>,
  keep: Pick<PageKeep, 'restore'>,
  stopped: () => boolean,
): Promise<void> {
  const text = await win.takePageState().catch(() => null);
  if (stopped()) return;
  keep.restore(text);
}

// The two window sizes and the position: applying the saved geometry when the mode changes,
// and saving it shortly after the user stops resizing or moving the window.

import type { WindowState } from '../api/types';
import type { WindowService } from '../api/window';
import type { WindowMode } from '../state/appState';

/** Sizes used while a mode has no saved size, in logical pixels. */
export const DEFAULT_SIZES: Readonly<Record<WindowMode, { width: number; height: number }>> = {
  compact: { width: 760, height: 560 },
  full: { width: 1080, height: 720 },
};

export const SAVE_DELAY_MS = 400;

function savedSize(cache: WindowState, mode: WindowMode): { width: number; height: number } | null {
  const width = mode === 'compact' ? cache.compactWidth : cache.fullWidth;
  const height = mode === 'compact' ? cache.compactHeight : cache.fullHeight;
  return width && height ? { width, height } : null;
}

const ignore = (): void => undefined;

/**
 * Gives the window the mode's saved size (physical pixels) or its default size (logical pixels),
 * then the saved position or the centre of the screen. Failures are ignored.
 */
export async function applyGeometry(
  win: Pick<WindowService, 'setSize' | 'setPosition' | 'center'>,
  cache: WindowState,
  mode: WindowMode,
): Promise<void> {
  const size = savedSize(cache, mode);
  if (size) await win.setSize(size.width, size.height, 'physical').catch(ignore);
  else await win.setSize(DEFAULT_SIZES[mode].width, DEFAULT_SIZES[mode].height, 'logical').catch(ignore);

  const { x, y } = cache;
  if (x != null && y != null) await win.setPosition(x, y).catch(ignore);
  else await win.center().catch(ignore);
}

export interface GeometrySaverOptions {
  win: Pick<WindowService, 'isMaximized' | 'innerSize' | 'outerPosition'>;
  mode(): WindowMode;
  cache(): WindowState;
  setCache(state: WindowState): void;
  save(state: WindowState): Promise<unknown>;
  /** Told what the window said about being maximised when the timer fired. */
  maximized?(value: boolean): void;
  delayMs?: number;
}

export interface GeometrySaver {
  /** A resize or move happened: (re)start the timer. */
  changed(): void;
  dispose(): void;
}

export function createGeometrySaver(options: GeometrySaverOptions): GeometrySaver {
  const delay = options.delayMs ?? SAVE_DELAY_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const saveNow = async (): Promise<void> => {
    const { win } = options;
    let maximized: boolean;
    try {
      maximized = await win.isMaximized();
    } catch {
      return;
    }
    if (disposed) return;
    options.maximized?.(maximized);
    if (maximized) return;
    let size: { width: number; height: number };
    let position: { x: number; y: number } | null;
    try {
      [size, position] = await Promise.all([win.innerSize(), win.outerPosition()]);
    } catch {
      return;
    }
    if (disposed) return;
    const next: WindowState = { ...options.cache() };
    if (options.mode() === 'compact') {
      next.compactWidth = size.width;
      next.compactHeight = size.height;
    } else {
      next.fullWidth = size.width;
      next.fullHeight = size.height;
    }
    // An unknown position (Wayland) leaves the saved one for the next session that can use it.
    if (position !== null) {
      next.x = position.x;
      next.y = position.y;
    }
    options.setCache(next);
    await options.save(next).catch(ignore);
  };

  return {
    changed() {
      if (disposed) return;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        void saveNow();
      }, delay);
    },
    dispose() {
      disposed = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

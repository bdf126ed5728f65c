// One toast at a time: a new message replaces the current one and restarts its timer.

export const TOAST_MS = 2600;

export interface Toaster {
  show(message: string): void;
  dispose(): void;
}

export function createToaster(state: { toast: string | null }, durationMs: number = TOAST_MS): Toaster {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    show(message) {
      state.toast = message;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        state.toast = null;
      }, durationMs);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

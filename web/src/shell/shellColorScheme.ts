// The desktop's light or dark preference as the shell reads it (the desktop's Settings portal,
// else Qt's palette), for the "system" theme. The shell sends it as the event "color-scheme"
// ({"scheme": "dark" | "light"}) each time the page says it is ready and whenever the desktop
// changes it. The web engine's own prefers-color-scheme does not follow a Linux desktop, so the
// shell's answer wins once it has come; the engine's query is only the fallback (a page without
// the shell). Events are listened to only while someone watches the scheme.

import type { Transport, Unsubscribe } from '../api/bridge';
import type { ColorSchemeQuery } from './theme';

type Scheme = 'dark' | 'light';

const asScheme = (value: unknown): Scheme | null => (value === 'dark' || value === 'light' ? value : null);

export function shellColorScheme(events: Pick<Transport, 'listen'>, fallback: ColorSchemeQuery | null): ColorSchemeQuery {
  let fromShell: Scheme | null = null;
  const listeners = new Set<() => void>();
  const notify = (): void => {
    for (const listener of [...listeners]) listener();
  };
  const take = (value: unknown): void => {
    const scheme = asScheme(value);
    if (scheme === null || scheme === fromShell) return;
    fromShell = scheme;
    notify();
  };
  const onFallbackChange = (): void => {
    if (fromShell === null) notify();
  };

  let unlisten: Unsubscribe | null = null;

  return {
    get matches() {
      return fromShell !== null ? fromShell === 'dark' : (fallback?.matches ?? false);
    },
    addEventListener(_type, listener) {
      listeners.add(listener);
      if (unlisten) return;
      unlisten = events.listen('color-scheme', (payload) => {
        take((payload as { scheme?: unknown } | null)?.scheme);
      });
      fallback?.addEventListener('change', onFallbackChange);
    },
    removeEventListener(_type, listener) {
      listeners.delete(listener);
      if (listeners.size > 0 || !unlisten) return;
      unlisten();
      unlisten = null;
      fallback?.removeEventListener('change', onFallbackChange);
    },
  };
}

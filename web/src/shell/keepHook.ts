// The global hook through which the desktop shell takes the kept page: `shiyeKeepPageState()`,
// put on the page's global object by the frame while it runs. Plain module: no framework here.

import type { PageKeep } from '../state/pageKeep';

/** Where the shell looks for the hook: the page's global object. */
export interface KeepHookHost {
  shiyeKeepPageState?: () => string | null;
}

/** Puts `shiyeKeepPageState()` on the host for the shell; returns its removal. */
export function installKeepHook(host: KeepHookHost, keep: Pick<PageKeep, 'save'>): () => void {
  const hook = (): string | null => {
    try {
      return keep.save();
    } catch {
      return null;
    }
  };
  host.shiyeKeepPageState = hook;
  return () => {
    if (host.shiyeKeepPageState === hook) delete host.shiyeKeepPageState;
  };
}

// How the global shortcut reaches the app in this session: a key grab on X11, the desktop portal
// on a Wayland desktop that offers one, or a shortcut the person binds to "shiye --toggle" in the
// desktop's own settings. Only the shell knows; the settings view shows its words under the
// shortcut field. The portal binds in the background, so the view asks again after a save.

import { onMounted, onUnmounted, ref, type Ref } from 'vue';
import type { WindowService } from '../../api/window';

/** How long after a save the portal's answer is asked for again. */
export const PORTAL_SETTLE_MS = 1500;

export function useHotkeyPath(win: Pick<WindowService, 'hotkeyPath'>): {
  path: Ref<string | null>;
  refreshAfterSave: () => void;
} {
  const path = ref<string | null>(null);
  let later: ReturnType<typeof setTimeout> | undefined;

  async function refresh(): Promise<void> {
    try {
      const answer: unknown = await win.hotkeyPath();
      path.value = typeof answer === 'string' && answer.trim() !== '' ? answer : null;
    } catch {
      path.value = null;
    }
  }

  function refreshAfterSave(): void {
    void refresh();
    clearTimeout(later);
    later = setTimeout(() => void refresh(), PORTAL_SETTLE_MS);
  }

  onMounted(() => void refresh());
  onUnmounted(() => clearTimeout(later));
  return { path, refreshAfterSave };
}

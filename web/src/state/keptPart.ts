// A component's share of what the page keeps while the shell releases the web engine: registered
// for as long as the component is mounted, so the kept text holds what is on screen.

import { onUnmounted } from 'vue';
import { useApp } from './context';
import type { KeptPart, PageKeep } from './pageKeep';

/** Registers `part` under `name` with the page keep given (the app's own by default) until unmount. */
export function useKeptPart(name: string, part: KeptPart, keep: Pick<PageKeep, 'register'> = useApp().keep): void {
  const release = keep.register(name, part);
  onUnmounted(release);
}

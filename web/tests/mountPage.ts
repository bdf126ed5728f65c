// Mounts the whole page (frame and views) on a fake bridge, as the views' tests need it.

import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { createBridgeTransport } from '../src/api/bridge';
import AppFrame from '../src/shell/AppFrame.vue';
import { createAppContext, type ShiyeContext } from '../src/shell/createApp';
import { AppKey } from '../src/state/context';
import type { KeepHookHost } from '../src/shell/keepHook';
import { FakeBridge, flush } from './fakeBridge';
import { FakeColorScheme } from './fakePage';

let mounted: VueWrapper | undefined;

export function unmountPage(): void {
  mounted?.unmount();
  mounted = undefined;
  document.body.innerHTML = '';
}

/** The settings load answers theme "light"; `systemDark` is the system's colour preference. */
export async function mountPage(configure: (bridge: FakeBridge) => void = () => undefined, systemDark = false) {
  const bridge = new FakeBridge();
  bridge.commands.set('get_settings', () => ({ theme: 'light' }));
  bridge.commands.set('get_window_state', () => ({}));
  bridge.commands.set('save_window_state', () => null);
  configure(bridge);
  const context: ShiyeContext = createAppContext(createBridgeTransport(bridge), {
    root: document.documentElement,
    colorScheme: new FakeColorScheme(systemDark),
    keys: document,
  });
  const host = document.createElement('div');
  document.body.appendChild(host);
  mounted = mount(AppFrame, { attachTo: host, global: { provide: { [AppKey as symbol]: context } } });
  await flush();
  await context.frame.settled();
  await nextTick();
  return { bridge, context, w: mounted, state: context.state };
}

/** Sets an input's value and sends the input event, as typing does. */
export async function typeInto(w: VueWrapper, selector: string, text: string): Promise<void> {
  await w.find(selector).setValue(text);
}

/** Lets replies, promise callbacks and renders run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    await flush();
    await nextTick();
  }
}

/** The commands that only read: a page put back from its kept state sends none but these. */
const READS = new Set([
  'get_settings',
  'get_window_state',
  'capture_status',
  'search',
  'get_entry',
  'list_entries_filtered',
  'get_tree_stats',
  'count_today_entries',
  'list_summaries',
  'get_summary',
  'list_reminders',
]);

/** The commands sent that change something (or ask the AI). */
export function changesSent(bridge: FakeBridge): string[] {
  return bridge.commandCalls().map((c) => c.name).filter((name) => !READS.has(name));
}

/**
 * The shell keeps the page's state (`shiyeKeepPageState()`), releases the page and, on the next
 * show, starts it again and answers `takePageState` with the kept text.
 */
export async function releaseAndRestart(configure: (bridge: FakeBridge) => void = () => undefined) {
  const text = (globalThis as KeepHookHost).shiyeKeepPageState?.() ?? null;
  unmountPage();
  const page = await mountPage((b) => {
    configure(b);
    b.keptPage = text;
  });
  await settle();
  return { ...page, text };
}

// The browse tree's counts and its footer: the entries by category and source, today's count
// and the clock, read when the view is mounted and kept current while it is.

import { onMounted, onUnmounted } from 'vue';
import type { Api } from '../../api/client';
import { clockText } from '../../lib/display';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';
import { treeCount, type BrowseState } from './browseState';

export const CLOCK_MS = 1000;
export const TODAY_COUNT_MS = 30_000;

export interface TreeCountsDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'getTreeStats' | 'countTodayEntries'>;
  state: Pick<BrowseState, 'stats' | 'todayCount' | 'clock'>;
}

export function useTreeCounts(deps: TreeCountsDeps) {
  const { api, toast, state } = deps;

  async function refreshTodayCount(): Promise<void> {
    try {
      state.todayCount = await api.countTodayEntries();
    } catch {
      // the footer keeps the last count
    }
  }

  async function reloadTree(): Promise<void> {
    try {
      state.stats = await api.getTreeStats();
    } catch (reason) {
      toast('读取统计失败：' + errorText(reason));
    }
    await refreshTodayCount();
  }

  function countOf(rows: 'byCategory' | 'bySource', key: string): number {
    return treeCount(state.stats, rows, key);
  }

  const timers: Array<ReturnType<typeof setInterval>> = [];
  onMounted(() => {
    void reloadTree();
    timers.push(
      setInterval(() => {
        state.clock = clockText();
      }, CLOCK_MS),
    );
    timers.push(setInterval(() => void refreshTodayCount(), TODAY_COUNT_MS));
  });
  onUnmounted(() => {
    for (const timer of timers.splice(0)) clearInterval(timer);
  });

  return { reloadTree, countOf };
}

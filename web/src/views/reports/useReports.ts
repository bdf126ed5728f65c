// The reports in the browse tree: the daily and weekly lists, the report shown, reruns, and the
// scheduler's events while it makes one.

import { computed, onMounted, onUnmounted, ref, type InjectionKey } from 'vue';
import type { Api } from '../../api/client';
import type { SummaryProgress, SummaryRow } from '../../api/types';
import { isWeekKey, summaryLabel, todayText } from '../../lib/display';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';
import { progressText, readProgress } from './reportProgress';
import { reportPeriodOfKey, type ReportPeriod, type TreeNav } from '../../state/treeNode';

export interface ReportsDeps extends Pick<ViewDeps, 'toast' | 'listen'> {
  api: Pick<Api, 'listSummaries' | 'getSummary' | 'rerunSummary'>;
  nav: TreeNav;
  /** A rerun adds or changes a report, and with it the tree's counts. */
  reloadTree(): Promise<void>;
}

/** The period of the report the scheduler is making, by its key; null while it makes none. */
export function runningPeriod(key: string): ReportPeriod | null {
  return key === '' ? null : reportPeriodOfKey(key);
}

function asSummaryRow(payload: unknown): SummaryRow | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const row = payload as Partial<SummaryRow>;
  return typeof row.date === 'string' ? (row as SummaryRow) : null;
}

export function useReports(deps: ReportsDeps) {
  const { api, toast, nav } = deps;
  const summaries = ref<SummaryRow[]>([]);
  const shown = ref<SummaryRow | null>(null);
  const rerunning = ref(false);
  const runningKey = ref('');
  /** The parts of the report being made, as the core last said; null when it said nothing. */
  const progress = ref<SummaryProgress | null>(null);

  const daily = computed(() => summaries.value.filter((row) => !isWeekKey(row.date)));
  const weekly = computed(() => summaries.value.filter((row) => isWeekKey(row.date)));
  const running = computed(() => runningPeriod(runningKey.value));

  /** The progress of the report of `key` in words, or null while none is under way for it. */
  function progressOf(key: string): string | null {
    const now = progress.value;
    return now !== null && now.key === key ? progressText(now) : null;
  }

  /** The report of `period` being made, named, with its progress; null while none is. */
  function listProgress(period: ReportPeriod): string | null {
    const now = progress.value;
    if (now === null || reportPeriodOfKey(now.key) !== period) return null;
    return `${summaryLabel(now.key)}：${progressText(now)}`;
  }

  async function load(): Promise<void> {
    try {
      summaries.value = await api.listSummaries();
    } catch (reason) {
      toast('读取汇总列表失败：' + errorText(reason));
    }
  }

  /** The lists and the report on screen read again (reports came from another device). */
  async function refresh(): Promise<void> {
    const open = shown.value;
    const reread = open
      ? api.getSummary(open.date).then(
          (row) => {
            if (shown.value?.date === row.date) shown.value = row;
          },
          // the report on screen stays as it was
          () => undefined,
        )
      : Promise.resolve();
    await Promise.all([load(), reread]);
  }

  function openList(period: ReportPeriod): void {
    nav.leaveList();
    nav.place.page = 1;
    nav.place.node = { kind: 'reportList', period };
  }

  async function show(key: string): Promise<void> {
    nav.place.node = { kind: 'report', key };
    nav.closeSelections();
    try {
      shown.value = await api.getSummary(key);
    } catch (reason) {
      toast('读取汇总失败：' + errorText(reason));
    }
  }

  async function rerun(key: string): Promise<void> {
    rerunning.value = true;
    toast('正在重新生成' + summaryLabel(key) + '，可能需要几十秒…');
    try {
      const row = await api.rerunSummary(key);
      try {
        summaries.value = await api.listSummaries();
      } catch {
        // the report exists; the list catches up on the next load
      }
      const node = nav.place.node;
      if (node.kind === 'report' && node.key === key) shown.value = row;
      toast('已重新生成' + summaryLabel(key));
      await deps.reloadTree();
    } catch (reason) {
      toast('重跑失败：' + errorText(reason));
    }
    rerunning.value = false;
  }

  function rerunToday(): Promise<void> {
    return rerun(todayText());
  }

  function onStarted(payload: unknown): void {
    runningKey.value = typeof payload === 'string' ? payload : '';
    if (progress.value !== null && progress.value.key !== runningKey.value) progress.value = null;
  }

  function onProgress(payload: unknown): void {
    const now = readProgress(payload);
    if (now !== null) progress.value = now;
  }

  function onDone(payload: unknown): void {
    runningKey.value = '';
    api.listSummaries().then(
      (rows) => {
        summaries.value = rows;
      },
      () => undefined,
    );
    const row = asSummaryRow(payload);
    if (row && progress.value?.key === row.date) progress.value = null;
    if (row && shown.value && shown.value.date === row.date) shown.value = row;
  }

  function onFailed(payload: unknown): void {
    if (runningKey.value !== '' && runningKey.value === payload) runningKey.value = '';
    if (progress.value?.key === payload) progress.value = null;
  }

  const releases: Array<() => void> = [];
  onMounted(() => {
    releases.push(deps.listen('summary-started', onStarted));
    releases.push(deps.listen('summary-progress', onProgress));
    releases.push(deps.listen('summary-done', onDone));
    releases.push(deps.listen('summary-failed', onFailed));
  });
  onUnmounted(() => {
    for (const release of releases.splice(0)) release();
  });

  return { daily, weekly, shown, rerunning, running, progressOf, listProgress, load, refresh, openList, show, rerun, rerunToday };
}

export type Reports = ReturnType<typeof useReports>;

export const ReportsKey: InjectionKey<Reports> = Symbol('shiye-reports');

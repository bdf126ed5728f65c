// The "AI 记录" view: the request log, newest first, grouped by day with each day's totals, read
// a page at a time ("更多" asks for the next one).

import { computed, ref } from 'vue';
import type { Api } from '../../api/client';
import type { AiRequestDay, AiRequestPage, AiRequestRow } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';

export const AI_LOG_PAGE = 50;

export interface AiLogDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'listAiRequests'>;
}

export interface DayGroup {
  day: string;
  /** The day's totals as the core counted them; null when no page has brought them yet. */
  totals: AiRequestDay | null;
  rows: AiRequestRow[];
}

/** What the view holds after the pages read so far. */
export interface LogPages {
  rows: AiRequestRow[];
  days: Record<string, AiRequestDay>;
  total: number;
}

export function emptyPages(): LogPages {
  return { rows: [], days: {}, total: 0 };
}

/**
 * Adds a later page. Requests recorded meanwhile shift the pages, so a row already shown may come
 * again: it is kept once. A day's totals are always the whole day's, so the newest answer wins.
 */
export function addPage(shown: LogPages, page: AiRequestPage): LogPages {
  const seen = new Set(shown.rows.map((row) => row.id));
  const rows = [...shown.rows, ...page.rows.filter((row) => !seen.has(row.id))];
  const days = { ...shown.days };
  for (const day of page.days) days[day.day] = day;
  return { rows, days, total: page.total };
}

/** The rows by day, in the order they come (newest first). */
export function groupByDay(rows: readonly AiRequestRow[], days: Readonly<Record<string, AiRequestDay>>): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const row of rows) {
    const day = row.time.slice(0, 10);
    const last = groups[groups.length - 1];
    if (last && last.day === day) {
      last.rows.push(row);
    } else {
      groups.push({ day, totals: days[day] ?? null, rows: [row] });
    }
  }
  return groups;
}

const PURPOSES: Record<string, string> = {
  organize: '整理条目',
  'daily-report': '每日汇总',
  'weekly-report': '每周汇总',
  'search-terms': 'AI 搜索词',
  answer: 'AI 回答',
};

export function purposeLabel(purpose: string): string {
  return PURPOSES[purpose] ?? purpose;
}

const STATUSES: Record<string, string> = {
  ok: '成功',
  network: '网络错误',
  'bad-reply': '响应无法解析',
  'too-large': '响应过大',
  cancelled: '已取消',
};

export function statusLabel(status: string): string {
  if (/^\d{3}$/.test(status)) return 'HTTP ' + status;
  return STATUSES[status] ?? status;
}

/** "512 B", "1.5 KB", "2.0 MB". */
export function bytesText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "3 次请求 · 发送 1.5 KB · 接收 512 B" */
export function dayTotalsText(totals: AiRequestDay): string {
  return `${totals.requests} 次请求 · 发送 ${bytesText(totals.bytesSent)} · 接收 ${bytesText(totals.bytesReceived)}`;
}

const SHOWN_IDS = 8;

/** "条目 #3、#5"; a long list ends in "等 N 条"; "" when the request carried no entry. */
export function entriesText(ids: readonly number[]): string {
  if (ids.length === 0) return '';
  const shown = ids.slice(0, SHOWN_IDS).map((id) => '#' + id).join('、');
  return ids.length > SHOWN_IDS ? `条目 ${shown} 等 ${ids.length} 条` : `条目 ${shown}`;
}

/** "发送 1.5 KB · 接收 512 B", and the attempts when the client had to try again. */
export function sizesText(row: AiRequestRow): string {
  const sizes = `发送 ${bytesText(row.bytesSent)} · 接收 ${bytesText(row.bytesReceived)}`;
  return row.attempts > 1 ? `${sizes} · 尝试 ${row.attempts} 次` : sizes;
}

export function useAiLog(deps: AiLogDeps) {
  const pages = ref<LogPages>(emptyPages());
  const loading = ref(false);
  /** False until the first page has answered, so "no requests" is never shown too early. */
  const loaded = ref(false);

  const groups = computed(() => groupByDay(pages.value.rows, pages.value.days));
  const hasMore = computed(() => pages.value.rows.length < pages.value.total);

  async function read(from: LogPages): Promise<void> {
    if (loading.value) return;
    loading.value = true;
    try {
      const page = await deps.api.listAiRequests(AI_LOG_PAGE, from.rows.length);
      pages.value = addPage(from, page);
      loaded.value = true;
    } catch (reason) {
      deps.toast('读取 AI 记录失败：' + errorText(reason));
    } finally {
      loading.value = false;
    }
  }

  /** From the newest request again. */
  function load(): Promise<void> {
    return read(emptyPages());
  }

  /** The next page after the rows shown. */
  function more(): Promise<void> {
    return read(pages.value);
  }

  return { groups, hasMore, loading, loaded, load, more };
}

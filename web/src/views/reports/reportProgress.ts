// How far the report being made has come: a long period is asked for in parts, each part's
// notes first, then one write-up over them. Plain data, no framework.

import type { SummaryProgress } from '../../api/types';

/** The "summary-progress" payload, or null for a malformed one. */
export function readProgress(payload: unknown): SummaryProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { key, part, parts } = payload as Partial<SummaryProgress>;
  if (typeof key !== 'string' || typeof parts !== 'number') return null;
  if (part !== null && typeof part !== 'number') return null;
  return { key, part, parts };
}

/** The progress in words: the part under way of how many, or the write-up once they are done. */
export function progressText(progress: SummaryProgress): string {
  if (progress.part === null) {
    return progress.parts > 1 ? `${progress.parts} 个部分已完成，正在汇总成文…` : '正在汇总成文…';
  }
  return `正在生成第 ${progress.part} / ${progress.parts} 部分…`;
}

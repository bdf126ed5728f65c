// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SummaryProgress } from '../src/api/types';
import { progressText, readProgress } from '../src/views/reports/reportProgress';

describe('the progress of a report made in parts', () => {
  it.each<[string, SummaryProgress, string]>([
    ['the first part', { key: '2025-W10', part: 1, parts: 4 }, '正在生成第 1 / 4 部分…'],
    ['the last part', { key: '2025-W10', part: 4, parts: 4 }, '正在生成第 4 / 4 部分…'],
    ['the write-up over the parts', { key: '2025-W10', part: null, parts: 4 }, '4 个部分已完成，正在汇总成文…'],
    ['the write-up of a report in one part', { key: '2025-03-06', part: null, parts: 1 }, '正在汇总成文…'],
  ])('%s', (_case, progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it.each<[string, unknown, SummaryProgress | null]>([
    ['a part', { key: 'k', part: 2, parts: 3 }, { key: 'k', part: 2, parts: 3 }],
    ['the write-up', { key: 'k', part: null, parts: 3 }, { key: 'k', part: null, parts: 3 }],
    ['no key', { part: 2, parts: 3 }, null],
    ['a part as text', { key: 'k', part: '2', parts: 3 }, null],
    ['no part at all', { key: 'k', parts: 3 }, null],
    ['not an object', 'k', null],
  ])('reads %s', (_case, payload, read) => {
    expect(readProgress(payload)).toEqual(read);
  });
});

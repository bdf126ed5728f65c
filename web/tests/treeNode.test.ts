// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { entryFilters, isEntryNode, isReminderNode, reminderListOf, reportPeriodOf, type TreeNode } from '../src/state/treeNode';

describe('browse tree nodes', () => {
  it.each<[TreeNode, string, { category: string | null; source: string | null }, string | null]>([
    [{ kind: 'all' }, 'entries', { category: null, source: null }, null],
    [{ kind: 'category', category: '代码' }, 'entries', { category: '代码', source: null }, null],
    [{ kind: 'source', source: 'manual' }, 'entries', { category: null, source: 'manual' }, null],
    [{ kind: 'reportList', period: 'daily' }, 'reports', { category: null, source: null }, 'daily'],
    [{ kind: 'reportList', period: 'weekly' }, 'reports', { category: null, source: null }, 'weekly'],
    [{ kind: 'report', key: '2025-03-07' }, 'reports', { category: null, source: null }, 'daily'],
    [{ kind: 'report', key: '2025-W10' }, 'reports', { category: null, source: null }, 'weekly'],
    [{ kind: 'newReminder' }, 'reminders', { category: null, source: null }, null],
    [{ kind: 'reminderList', list: 'once' }, 'reminders', { category: null, source: null }, null],
    [{ kind: 'reminder', id: 7 }, 'reminders', { category: null, source: null }, null],
  ])('%j: %s pane, list filters %j, report row %s', (node, pane, filters, period) => {
    expect(isEntryNode(node)).toBe(pane === 'entries');
    expect(isReminderNode(node)).toBe(pane === 'reminders');
    expect(entryFilters(node)).toEqual(filters);
    expect(reportPeriodOf(node)).toBe(period);
  });

  it('files a one-time reminder under 一次性任务 and the rest under 循环任务', () => {
    expect((['once', 'daily', 'weekly'] as const).map((kind) => reminderListOf({ kind }))).toEqual(['once', 'recurring', 'recurring']);
  });
});

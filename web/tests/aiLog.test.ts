import { afterEach, describe, expect, it } from 'vitest';
import type { AiRequestDay, AiRequestPage, AiRequestRow } from '../src/api/types';
import {
  AI_LOG_PAGE,
  addPage,
  bytesText,
  emptyPages,
  entriesText,
  groupByDay,
  purposeLabel,
  sizesText,
  statusLabel,
  useAiLog,
} from '../src/views/ai-log/useAiLog';
import { flush, type FakeBridge } from './fakeBridge';
import { mountPage, settle, unmountPage } from './mountPage';

const row = (id: number, time: string, over: Partial<AiRequestRow> = {}): AiRequestRow => ({
  id,
  time,
  purpose: 'organize',
  host: 'api.example.com',
  model: 'gpt-test',
  bytesSent: 100,
  bytesReceived: 50,
  entryIds: [id],
  status: 'ok',
  error: '',
  attempts: 1,
  ...over,
});

const day = (name: string, requests: number, bytesSent = 100 * requests, bytesReceived = 50 * requests): AiRequestDay => ({
  day: name,
  requests,
  bytesSent,
  bytesReceived,
});

/** The core's paging over a fixed log, newest first, with whole-day totals for the days a page touches. */
function logPages(all: AiRequestRow[]) {
  return (limit: number, offset: number): AiRequestPage => {
    const rows = all.slice(offset, offset + limit);
    const touched = new Set(rows.map((r) => r.time.slice(0, 10)));
    const days = [...touched].map((name) => {
      const of = all.filter((r) => r.time.startsWith(name));
      return day(name, of.length, of.reduce((n, r) => n + r.bytesSent, 0), of.reduce((n, r) => n + r.bytesReceived, 0));
    });
    return { rows, days, total: all.length };
  };
}

describe('ai log texts', () => {
  it.each([
    ['organize', '整理条目'],
    ['daily-report', '每日汇总'],
    ['weekly-report', '每周汇总'],
    ['search-terms', 'AI 搜索词'],
    ['answer', 'AI 回答'],
    ['later-purpose', 'later-purpose'],
  ])('purpose %s reads %s', (purpose, label) => {
    expect(purposeLabel(purpose)).toBe(label);
  });

  it.each([
    ['ok', '成功'],
    ['401', 'HTTP 401'],
    ['503', 'HTTP 503'],
    ['network', '网络错误'],
    ['bad-reply', '响应无法解析'],
    ['too-large', '响应过大'],
    ['cancelled', '已取消'],
    ['4011', '4011'],
  ])('status %s reads %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(bytesText(bytes)).toBe(text);
  });

  it('names the entries sent, a long list shortened, and the attempts of a retried call', () => {
    expect(entriesText([])).toBe('');
    expect(entriesText([3, 5])).toBe('条目 #3、#5');
    expect(entriesText([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])).toBe('条目 #1、#2、#3、#4、#5、#6、#7、#8 等 10 条');
    expect(sizesText(row(1, '2025-03-07 09:00:00', { bytesSent: 2048, bytesReceived: 10 }))).toBe('发送 2.0 KB · 接收 10 B');
    expect(sizesText(row(1, '2025-03-07 09:00:00', { attempts: 3 }))).toBe('发送 100 B · 接收 50 B · 尝试 3 次');
  });
});

describe('ai log pages', () => {
  it('groups consecutive rows by day, with the totals the core gave', () => {
    const rows = [row(3, '2025-03-07 09:00:00'), row(2, '2025-03-06 23:59:59'), row(1, '2025-03-06 00:00:00')];
    const groups = groupByDay(rows, { '2025-03-06': day('2025-03-06', 5) });
    expect(groups.map((g) => [g.day, g.rows.map((r) => r.id), g.totals?.requests ?? null])).toEqual([
      ['2025-03-07', [3], null],
      ['2025-03-06', [2, 1], 5],
    ]);
  });

  it('adds a later page once, even when new requests shifted it, and takes the newest totals', () => {
    let shown = addPage(emptyPages(), {
      rows: [row(5, '2025-03-07 10:00:00'), row(4, '2025-03-07 09:00:00')],
      days: [day('2025-03-07', 3)],
      total: 5,
    });
    // A request came in meanwhile: the next page starts with a row already shown.
    shown = addPage(shown, {
      rows: [row(4, '2025-03-07 09:00:00'), row(3, '2025-03-07 08:00:00'), row(2, '2025-03-06 08:00:00')],
      days: [day('2025-03-07', 4), day('2025-03-06', 2)],
      total: 6,
    });
    expect(shown.rows.map((r) => r.id)).toEqual([5, 4, 3, 2]);
    expect(shown.days['2025-03-07']?.requests).toBe(4);
    expect(shown.total).toBe(6);
  });

  it('reads page after page until the log is exhausted, and starts over on load', async () => {
    const all = Array.from({ length: AI_LOG_PAGE + 3 }, (_, i) =>
      row(100 - i, `2025-03-0${i < 40 ? 7 : 6} ${String(23 - (i % 24)).padStart(2, '0')}:00:00`),
    );
    const calls: Array<[number | undefined, number | undefined]> = [];
    const toasts: string[] = [];
    const log = useAiLog({
      api: {
        listAiRequests: async (limit, offset) => {
          calls.push([limit, offset]);
          return logPages(all)(limit ?? 50, offset ?? 0);
        },
      },
      toast: (m) => toasts.push(m),
    });
    expect(log.loaded.value).toBe(false);
    await log.load();
    expect(log.loaded.value).toBe(true);
    expect(log.hasMore.value).toBe(true);
    expect(log.groups.value.map((g) => [g.day, g.rows.length, g.totals?.requests])).toEqual([
      ['2025-03-07', 40, 40],
      ['2025-03-06', 10, 13],
    ]);
    await log.more();
    expect(log.hasMore.value).toBe(false);
    expect(log.groups.value.map((g) => [g.day, g.rows.length, g.totals?.requests])).toEqual([
      ['2025-03-07', 40, 40],
      ['2025-03-06', 13, 13],
    ]);
    await log.load();
    expect(calls).toEqual([
      [AI_LOG_PAGE, 0],
      [AI_LOG_PAGE, AI_LOG_PAGE],
      [AI_LOG_PAGE, 0],
    ]);
    expect(log.groups.value[1]?.rows).toHaveLength(10);
    expect(toasts).toEqual([]);
  });

  it('asks once while a page is on its way, and a failure is a toast that keeps the rows', async () => {
    let answer: ((page: AiRequestPage) => void) | undefined;
    let fail = false;
    let calls = 0;
    const toasts: string[] = [];
    const log = useAiLog({
      api: {
        listAiRequests: () => {
          calls++;
          if (fail) return Promise.reject('数据库已锁定');
          return new Promise<AiRequestPage>((resolve) => {
            answer = resolve;
          });
        },
      },
      toast: (m) => toasts.push(m),
    });
    const first = log.load();
    void log.more();
    expect(calls).toBe(1);
    answer?.({ rows: [row(2, '2025-03-07 09:00:00'), row(1, '2025-03-07 08:00:00')], days: [day('2025-03-07', 3)], total: 3 });
    await first;
    fail = true;
    await log.more();
    expect(toasts).toEqual(['读取 AI 记录失败：数据库已锁定']);
    expect(log.groups.value[0]?.rows.map((r) => r.id)).toEqual([2, 1]);
    expect(log.hasMore.value).toBe(true);
    expect(log.loading.value).toBe(false);
  });
});

afterEach(unmountPage);

describe('ai log view', () => {
  function logStore(bridge: FakeBridge, all: AiRequestRow[]) {
    const page = logPages(all);
    bridge.commands.set('list_ai_requests', (args) =>
      page(Number(args['limit'] ?? 50), Number(args['offset'] ?? 0)),
    );
  }

  it('opens from the settings, shows every value as text, and pages with "更多"', async () => {
    const all = [
      row(60, '2025-03-07 09:05:00', {
        purpose: 'answer',
        host: '<b>evil</b>:8443',
        status: '401',
        error: 'HTTP 401 Unauthorized: <img src=x onerror="window.__pwned=1"> ***',
        entryIds: [7, 9],
      }),
      ...Array.from({ length: AI_LOG_PAGE }, (_, i) => row(59 - i, '2025-03-06 12:00:00', { entryIds: [] })),
    ];
    const { w, state, bridge } = await mountPage((b) => logStore(b, all));
    state.view = 'settings';
    await settle();
    await w.find('[data-action="ai-log"]').trigger('click');
    await settle();
    expect(state.view).toBe('ai-log');
    expect(w.find('.ai-log-title').text()).toBe('AI 记录');

    const days = w.findAll('.ai-log-day');
    expect(days.map((d) => d.attributes('data-day'))).toEqual(['2025-03-07', '2025-03-06']);
    expect(days[0]!.find('.day-totals').text()).toBe('1 次请求 · 发送 100 B · 接收 50 B');
    expect(days[1]!.find('.day-totals').text()).toBe('50 次请求 · 发送 4.9 KB · 接收 2.4 KB');
    const first = days[0]!.find('.ai-log-row');
    expect(first.find('.row-time').text()).toBe('09:05:00');
    expect(first.find('.row-purpose').text()).toBe('AI 回答');
    expect(first.find('.row-status').text()).toBe('HTTP 401');
    expect(first.find('.row-endpoint').text()).toBe('<b>evil</b>:8443 · gpt-test');
    expect(first.find('.row-entries').text()).toBe('条目 #7、#9');
    expect(first.find('.row-error').text()).toBe('HTTP 401 Unauthorized: <img src=x onerror="window.__pwned=1"> ***');
    expect(w.findAll('.view-ai-log img, .view-ai-log b')).toHaveLength(0);
    expect((window as unknown as Record<string, unknown>)['__pwned']).toBeUndefined();
    expect(days[1]!.findAll('.ai-log-row')).toHaveLength(AI_LOG_PAGE - 1);

    await w.find('.ai-log-more').trigger('click');
    await settle();
    expect(w.findAll('.ai-log-day')[1]!.findAll('.ai-log-row')).toHaveLength(AI_LOG_PAGE);
    expect(w.find('.ai-log-more').exists()).toBe(false);
    expect(bridge.commandCalls('list_ai_requests').map((c) => c.args)).toEqual([
      { limit: AI_LOG_PAGE, offset: 0 },
      { limit: AI_LOG_PAGE, offset: AI_LOG_PAGE },
    ]);

    await w.find('.ai-log-back').trigger('click');
    await flush();
    expect(state.view).toBe('settings');
  });

  it('says so when nothing was sent yet', async () => {
    const { w, state } = await mountPage((b) => logStore(b, []));
    state.view = 'ai-log';
    await settle();
    expect(w.find('.ai-log-empty').text()).toBe('暂无 AI 请求记录');
    expect(w.find('.ai-log-more').exists()).toBe(false);
  });
});

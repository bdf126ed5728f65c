// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../src/api/types';
import { useAiSearch } from '../src/views/common/useAiSearch';

/** A row of some list: only its doc type and id make it a hit. */
interface Row {
  type: string;
  id: number;
}

const asHit = (row: Row): SearchHit => ({
  docType: row.type,
  docId: String(row.id),
  title: `${row.type} ${row.id}`,
  content: '',
  category: '',
  tags: '',
  source: 'clipboard',
  createdAt: '2025-03-07 09:05:11',
  rank: 0,
});

const entries = (...ids: number[]): Row[] => ids.map((id) => ({ type: 'entry', id }));

interface Script {
  terms?: string[];
  found?: Record<string, Row[]>;
  /** A failure: thrown by the AI's terms, by a lookup, or by the AI's answer. */
  fails?: { at: 'terms' | 'lookUp' | 'answer'; reason: unknown };
  /** The user types on while the terms, or a term's lookup, are under way. */
  typesOn?: { at: 'terms' | 'lookUp'; query: string };
}

/** A fallback over a scripted AI and lookup; the user's query is "q" until the script types on. */
function fallbackOver(script: Script) {
  const seen = {
    query: 'q',
    lookUps: [] as Array<[string, number]>,
    shown: [] as Row[][],
    answers: [] as Array<[string, SearchHit[]]>,
    toasts: [] as string[],
  };
  const step = (at: 'terms' | 'lookUp' | 'answer'): void => {
    if (script.typesOn?.at === at) seen.query = script.typesOn.query;
    if (script.fails?.at === at) throw script.fails.reason;
  };
  const ai = useAiSearch<Row>({
    api: {
      aiSearchTerms: async () => {
        step('terms');
        return script.terms ?? ['t'];
      },
      aiAnswer: async (query, hits) => {
        seen.answers.push([query, hits]);
        step('answer');
        return '答';
      },
      cancelAiAnswer: async () => null,
    },
    toast: (message) => seen.toasts.push(message),
    listen: () => () => undefined,
    query: () => seen.query,
    lookUp: async (term, limit) => {
      seen.lookUps.push([term, limit]);
      step('lookUp');
      return script.found?.[term] ?? entries(1);
    },
    asHit,
    show: (rows) => seen.shown.push(rows),
  });
  return { ai, seen };
}

const keys = (hits: SearchHit[]): string[] => hits.map((hit) => `${hit.docType}:${hit.docId}`);

describe('AI fallback of a search', () => {
  it('merges up to 5 rows per term, each doc type and id once, and answers from the first 10 as hits', async () => {
    const { ai, seen } = fallbackOver({
      terms: ['a', 'b', 'c'],
      found: {
        a: entries(1, 2, 3, 4, 5),
        b: [{ type: 'entry', id: 5 }, { type: 'summary', id: 5 }, ...entries(6, 7, 1)],
        c: entries(8, 9, 10, 11),
      },
    });
    await ai.fallback('q');

    expect(seen.lookUps).toEqual([
      ['a', 5],
      ['b', 5],
      ['c', 5],
    ]);
    expect(seen.shown).toHaveLength(1);
    const shown = keys(seen.shown[0]!.map(asHit));
    expect(shown).toEqual(['entry:1', 'entry:2', 'entry:3', 'entry:4', 'entry:5', 'summary:5', 'entry:6', 'entry:7', 'entry:8', 'entry:9', 'entry:10', 'entry:11']);
    expect(seen.answers.map(([query, hits]) => [query, hits])).toEqual([['q', seen.shown[0]!.slice(0, 10).map(asHit)]]);
    expect([ai.answer.value, ai.searching.value, ai.answering.value, seen.toasts]).toEqual(['答', false, false, []]);
  });

  it.each<[string, Script['typesOn'], boolean]>([
    ['typed on before the terms came back: dropped', { at: 'terms', query: 'q2' }, false],
    ['typed on during the lookups: dropped', { at: 'lookUp', query: 'q2' }, false],
    ['only blanks around the query changed: kept', { at: 'lookUp', query: '  q ' }, true],
  ])('%s', async (_case, typesOn, kept) => {
    const { ai, seen } = fallbackOver({ typesOn });
    await ai.fallback('q');
    expect(seen.lookUps).toHaveLength(typesOn!.at === 'terms' ? 0 : 1);
    expect(seen.shown).toHaveLength(kept ? 1 : 0);
    expect(seen.answers).toHaveLength(kept ? 1 : 0);
    expect([ai.answer.value, ai.searching.value, seen.toasts]).toEqual([kept ? '答' : '', false, []]);
  });

  it.each<[string, Script, { toast: string | null; shown: number; answered: boolean }]>([
    ['no term finds anything: no answer is asked', { found: { t: [] } }, { toast: null, shown: 1, answered: false }],
    ['the terms fail', { fails: { at: 'terms', reason: '未配置 API Key' } }, { toast: 'AI 搜索失败：未配置 API Key', shown: 0, answered: false }],
    ['a lookup fails', { fails: { at: 'lookUp', reason: new Error('读取失败') } }, { toast: 'AI 搜索失败：读取失败', shown: 0, answered: false }],
    ['the answer fails', { fails: { at: 'answer', reason: '服务不可用' } }, { toast: 'AI 回答失败：服务不可用', shown: 1, answered: true }],
  ])('%s', async (_case, script, expected) => {
    const { ai, seen } = fallbackOver(script);
    await ai.fallback('q');
    expect(seen.toasts).toEqual(expected.toast === null ? [] : [expected.toast]);
    expect(seen.shown).toHaveLength(expected.shown);
    expect(seen.answers).toHaveLength(expected.answered ? 1 : 0);
    expect([ai.answer.value, ai.searching.value, ai.answering.value]).toEqual(['', false, false]);
  });

  it('"AI 回答" clears the old answer while it asks, with the query as typed and the first 10 rows', async () => {
    const { ai, seen } = fallbackOver({});
    ai.answer.value = '旧回答';
    const rows = entries(...Array.from({ length: 12 }, (_, i) => i + 1));
    const asking = ai.ask(' q ', rows);
    expect([ai.answer.value, ai.answering.value]).toEqual(['', true]);
    await asking;
    expect(seen.answers.map(([query, hits]) => [query, keys(hits)])).toEqual([[' q ', keys(rows.slice(0, 10).map(asHit))]]);
    expect([ai.answer.value, ai.answering.value]).toEqual(['答', false]);
  });
});

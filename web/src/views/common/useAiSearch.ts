// The AI's help when a search finds nothing: it suggests search terms, what they find is merged
// (each document once) and shown, and it answers from the first of those. The search view and
// the browse view's entry list both use it, each with its own lookup and rows.

import { ref } from 'vue';
import type { Api } from '../../api/client';
import type { SearchHit } from '../../api/types';
import { hitKey } from '../../lib/entries';
import { errorText } from '../../lib/errors';

/** Rows taken for each suggested term. */
export const TERM_LIMIT = 5;
/** Rows an answer is based on: the first ones shown. */
export const ANSWER_SOURCES = 10;

export interface AiSearchOptions<T> {
  api: Pick<Api, 'aiSearchTerms' | 'aiAnswer'>;
  toast(message: string): void;
  /** The query as the user has it now. */
  query(): string;
  /** What one suggested term finds, at most `limit` rows. */
  lookUp(term: string, limit: number): Promise<T[]>;
  /** A row as the answer takes its sources. */
  asHit(row: T): SearchHit;
  /** Puts the merged rows of a fallback on screen. */
  show(rows: T[]): void;
}

export function useAiSearch<T>(options: AiSearchOptions<T>) {
  const { api, toast } = options;
  const searching = ref(false);
  const answering = ref(false);
  const answer = ref('');

  // The user may type on while the AI works: what comes back for an older query is dropped.
  const isStale = (q: string): boolean => options.query().trim() !== q;

  /** Runs the fallback for the trimmed query `q`. */
  async function fallback(q: string): Promise<void> {
    searching.value = true;
    try {
      const terms = await api.aiSearchTerms(q);
      if (isStale(q)) return;
      const collected: T[] = [];
      const seen = new Set<string>();
      for (const term of terms) {
        for (const row of await options.lookUp(term, TERM_LIMIT)) {
          const key = hitKey(options.asHit(row));
          if (seen.has(key)) continue;
          seen.add(key);
          collected.push(row);
        }
      }
      if (isStale(q)) return;
      options.show(collected);
      if (collected.length > 0) await fetchAnswer(q, collected);
    } catch (reason) {
      toast('AI 搜索失败：' + errorText(reason));
    } finally {
      searching.value = false;
    }
  }

  async function fetchAnswer(q: string, rows: readonly T[]): Promise<void> {
    answering.value = true;
    try {
      answer.value = await api.aiAnswer(q, rows.slice(0, ANSWER_SOURCES).map((row) => options.asHit(row)));
    } catch (reason) {
      toast('AI 回答失败：' + errorText(reason));
    }
    answering.value = false;
  }

  /** "AI 回答": a new answer from the rows on screen. */
  async function ask(q: string, rows: readonly T[]): Promise<void> {
    answer.value = '';
    await fetchAnswer(q, rows);
  }

  return { searching, answering, answer, fallback, ask };
}

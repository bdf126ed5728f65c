// The AI's help when a search finds nothing: it suggests search terms, what they find is merged
// (each document once) and shown, and it answers from the first of those. The search view and
// the browse view's entry list both use it, each with its own lookup and rows.
//
// The answer streams: each question gets its own request id, the pieces of that id are added
// to the text on screen as they arrive, and "停止" cancels the request, keeping what came.

import { getCurrentScope, onScopeDispose, ref } from 'vue';
import type { Unsubscribe } from '../../api/bridge';
import type { Api } from '../../api/client';
import type { AnswerContext, SearchHit } from '../../api/types';
import { hitKey } from '../../lib/entries';
import { errorText } from '../../lib/errors';
import { ANSWER_CONTEXT_EVENT, ANSWER_DELTA_EVENT, answerContext, deltaText, newRequestId, wasStopped } from './answerStream';

/** Rows taken for each suggested term. */
export const TERM_LIMIT = 5;
/** Rows an answer is based on: the first ones shown. */
export const ANSWER_SOURCES = 10;

export interface AiSearchOptions<T> {
  api: Pick<Api, 'aiSearchTerms' | 'aiAnswer' | 'cancelAiAnswer'>;
  toast(message: string): void;
  /** Listens to a core event (the answer's pieces). */
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe;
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
  /** Whether the answer on screen was stopped before its end. */
  const stopped = ref(false);
  /** How many of the hits given the answer rests on; null until the core has said. */
  const context = ref<Pick<AnswerContext, 'hitsUsed' | 'hitsGiven'> | null>(null);
  // The question whose pieces go on screen; null when none is under way.
  let current: string | null = null;
  let releaseEvents: Unsubscribe[] = [];

  function follow(requestId: string): void {
    releaseEvents = [
      options.listen(ANSWER_DELTA_EVENT, (payload) => {
        const text = deltaText(payload, requestId);
        if (text !== null && current === requestId) answer.value += text;
      }),
      options.listen(ANSWER_CONTEXT_EVENT, (payload) => {
        const counts = answerContext(payload, requestId);
        if (counts !== null && current === requestId) context.value = { hitsUsed: counts.hitsUsed, hitsGiven: counts.hitsGiven };
      }),
    ];
  }

  function unfollow(): void {
    for (const release of releaseEvents.splice(0)) release();
  }

  /** Lets go of the question under way: its pieces and its result no longer reach the screen. */
  function abandon(): void {
    const running = current;
    current = null;
    unfollow();
    answering.value = false;
    // Nobody reads it any more: the service need not go on writing it.
    if (running !== null) api.cancelAiAnswer(running).catch(() => undefined);
  }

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
      // The rows are on screen: the search is over, and the answer streams in beside them.
      searching.value = false;
      if (collected.length > 0) await fetchAnswer(q, collected);
    } catch (reason) {
      toast('AI 搜索失败：' + errorText(reason));
    } finally {
      searching.value = false;
    }
  }

  async function fetchAnswer(q: string, rows: readonly T[]): Promise<void> {
    abandon();
    const requestId = newRequestId();
    current = requestId;
    answer.value = '';
    stopped.value = false;
    context.value = null;
    answering.value = true;
    follow(requestId);
    try {
      const whole = await api.aiAnswer(q, rows.slice(0, ANSWER_SOURCES).map((row) => options.asHit(row)), requestId);
      // The whole answer is the one that counts: it stands even where a piece went missing.
      if (current === requestId) answer.value = whole;
    } catch (reason) {
      if (current !== requestId) return;
      if (wasStopped(reason)) stopped.value = true;
      else toast('AI 回答失败：' + errorText(reason));
    } finally {
      if (current === requestId) {
        current = null;
        unfollow();
        answering.value = false;
      }
    }
  }

  /** "AI 回答": a new answer from the rows on screen. */
  async function ask(q: string, rows: readonly T[]): Promise<void> {
    await fetchAnswer(q, rows);
  }

  /** "停止": the request is cancelled; the text that came stays, marked as stopped. */
  async function stop(): Promise<void> {
    const running = current;
    if (running === null) return;
    try {
      await api.cancelAiAnswer(running);
    } catch (reason) {
      toast('停止失败：' + errorText(reason));
    }
  }

  /** The answer goes from the screen (a new query); one under way is let go. */
  function clear(): void {
    abandon();
    answer.value = '';
    stopped.value = false;
    context.value = null;
  }

  if (getCurrentScope()) onScopeDispose(abandon);

  return { searching, answering, answer, stopped, context, fallback, ask, stop, clear };
}

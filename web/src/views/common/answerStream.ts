// A streamed answer as the page receives it: the core sends the pieces of one request as
// "ai-answer-delta" events (each carrying only its own piece) after one "ai-answer-context"
// event saying how many of the hits fitted in the model's context. Plain data, no framework.

import type { AnswerContext, AnswerDelta } from '../../api/types';
import { errorText } from '../../lib/errors';

export const ANSWER_DELTA_EVENT = 'ai-answer-delta';
export const ANSWER_CONTEXT_EVENT = 'ai-answer-context';

/** The core's words for an answer stopped on the person's "停止". */
export const STOPPED_TEXT = '已停止';

const page = Math.random().toString(36).slice(2, 10);
let asked = 0;

/** A request id no other question of this page has had. */
export function newRequestId(): string {
  return `answer-${page}-${++asked}`;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null;

/** The piece a delta event carries for `requestId`; null for another request's or a malformed one. */
export function deltaText(payload: unknown, requestId: string): string | null {
  if (!isRecord(payload) || payload['requestId'] !== requestId) return null;
  const delta = payload as Partial<AnswerDelta>;
  return typeof delta.text === 'string' ? delta.text : null;
}

/** The counts a context event carries for `requestId`; null for another request's or a malformed one. */
export function answerContext(payload: unknown, requestId: string): AnswerContext | null {
  if (!isRecord(payload) || payload['requestId'] !== requestId) return null;
  const { hitsUsed, hitsGiven } = payload as Partial<AnswerContext>;
  if (typeof hitsUsed !== 'number' || typeof hitsGiven !== 'number') return null;
  return { requestId, hitsUsed, hitsGiven };
}

/** Whether a failed answer was stopped on purpose rather than failing. */
export function wasStopped(reason: unknown): boolean {
  return errorText(reason).trim() === STOPPED_TEXT;
}

/** How many of the hits the answer rests on, in words; null until the core has said. */
export function hitsUsedText(context: Pick<AnswerContext, 'hitsUsed' | 'hitsGiven'> | null): string | null {
  if (context === null) return null;
  const { hitsUsed, hitsGiven } = context;
  if (hitsUsed >= hitsGiven) return `参考了全部 ${hitsGiven} 条结果`;
  return `参考了 ${hitsGiven} 条结果中的前 ${hitsUsed} 条（其余超出模型的上下文长度）`;
}

export interface AnswerShown {
  answering: boolean;
  stopped: boolean;
  context: Pick<AnswerContext, 'hitsUsed' | 'hitsGiven'> | null;
}

/** The line above the answer: where it stands and what it rests on. */
export function answerNote(shown: AnswerShown): string {
  const used = hitsUsedText(shown.context);
  const state = shown.answering ? '正在回答…' : shown.stopped ? '回答已停止' : null;
  return [state, used].filter((part) => part !== null).join(' · ');
}

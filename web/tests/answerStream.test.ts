import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerContext, answerNote, deltaText, hitsUsedText, newRequestId, wasStopped } from '../src/views/common/answerStream';
import type { FakeBridge, RecordedCall } from './fakeBridge';
import { mountPage, settle, unmountPage } from './mountPage';
import { hit } from './entryRows';

describe('the pieces of a streamed answer', () => {
  it.each<[string, unknown, string | null]>([
    ['a piece of this request', { requestId: 'a-1', text: '一段' }, '一段'],
    ['an empty piece', { requestId: 'a-1', text: '' }, ''],
    ['a piece of another request', { requestId: 'a-2', text: '别的' }, null],
    ['no id', { text: '一段' }, null],
    ['no text', { requestId: 'a-1' }, null],
    ['text that is not a string', { requestId: 'a-1', text: 5 }, null],
    ['not an object', 'a-1', null],
    ['null', null, null],
  ])('%s', (_case, payload, text) => {
    expect(deltaText(payload, 'a-1')).toBe(text);
  });

  it('context counts only for this request and only when both counts are numbers', () => {
    expect(answerContext({ requestId: 'a-1', hitsUsed: 7, hitsGiven: 10 }, 'a-1')).toEqual({ requestId: 'a-1', hitsUsed: 7, hitsGiven: 10 });
    expect(answerContext({ requestId: 'a-2', hitsUsed: 7, hitsGiven: 10 }, 'a-1')).toBeNull();
    expect(answerContext({ requestId: 'a-1', hitsUsed: '7', hitsGiven: 10 }, 'a-1')).toBeNull();
  });

  it('gives every question its own id', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newRequestId()));
    expect(ids.size).toBe(50);
  });

  it.each<[string, unknown, boolean]>([
    ['the core\'s stop', '已停止', true],
    ['with blanks', ' 已停止 ', true],
    ['a failure', '请求超时：60 秒内没有收到回复', false],
    ['a failure naming the word', 'AI 服务已停止响应', false],
  ])('stopped or failed: %s', (_case, reason, stopped) => {
    expect(wasStopped(reason)).toBe(stopped);
  });

  it.each<[string, Parameters<typeof answerNote>[0], string]>([
    ['asking, counts not known yet', { answering: true, stopped: false, context: null }, '正在回答…'],
    ['asking, every hit fitted', { answering: true, stopped: false, context: { hitsUsed: 10, hitsGiven: 10 } }, '正在回答… · 参考了全部 10 条结果'],
    ['done, some hits left out', { answering: false, stopped: false, context: { hitsUsed: 7, hitsGiven: 10 } }, '参考了 10 条结果中的前 7 条（其余超出模型的上下文长度）'],
    ['stopped', { answering: false, stopped: true, context: { hitsUsed: 3, hitsGiven: 3 } }, '回答已停止 · 参考了全部 3 条结果'],
    ['done, a core that does not count', { answering: false, stopped: false, context: null }, ''],
  ])('the note: %s', (_case, shown, note) => {
    expect(answerNote(shown)).toBe(note);
  });

  it('says nothing of the hits until the core has counted them', () => {
    expect(hitsUsedText(null)).toBeNull();
  });
});

// ---- the search view with a streaming core ----

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

/** The search view with three hits for any query; ai_answer is held until the test answers it. */
async function searchPage() {
  const page = await mountPage((b) => {
    b.commands.set('search', () => [hit('1'), hit('2'), hit('3')]);
    b.commands.set('ai_answer', () => '整段回答');
    b.commands.set('cancel_ai_answer', () => null);
  });
  const { w, bridge } = page;
  await w.find('#search-input').setValue('咖啡');
  vi.advanceTimersByTime(250);
  await settle();
  bridge.autoReply = false;
  await w.find('.ask-button').trigger('click');
  await settle();
  const asked = bridge.commandCalls('ai_answer').at(-1)!;
  bridge.autoReply = true;
  return { ...page, asked, requestId: String(asked.args['requestId']) };
}

const shownAnswer = (w: Awaited<ReturnType<typeof mountPage>>['w']): string | null =>
  w.find('.ai-answer').exists() ? w.find('.ai-answer').text() : null;
const note = (w: Awaited<ReturnType<typeof mountPage>>['w']): string | null =>
  w.find('.answer-note').exists() ? w.find('.answer-note').text() : null;

async function piece(bridge: FakeBridge, requestId: string, text: string): Promise<void> {
  bridge.emit('ai-answer-delta', { requestId, text });
  await settle();
}

function resolve(bridge: FakeBridge, call: RecordedCall, outcome: { ok: boolean; value: unknown }): Promise<void> {
  bridge.answer(call, outcome);
  return settle();
}

describe('search view: the answer as it streams', () => {
  it('after a miss, the answer from the AI\'s rows streams in beside them, the search line gone', async () => {
    const { w, bridge } = await mountPage((b) => {
      b.commands.set('search', (args) => (String(args['query']).trim() === '咖啡' ? [] : [hit('7')]));
      b.commands.set('ai_search_terms', () => ['coffee']);
      b.commands.set('cancel_ai_answer', () => null);
    });
    bridge.heldCommands.add('ai_answer');
    await w.find('#search-input').setValue('咖啡');
    vi.advanceTimersByTime(250);
    await settle();
    const held = bridge.commandCalls('ai_answer');
    expect(held).toHaveLength(1);
    const requestId = String(held[0]!.args['requestId']);
    await piece(bridge, requestId, '先来的');
    expect(w.find('.busy-line').exists()).toBe(false);
    expect(shownAnswer(w)).toBe('先来的');
    expect(w.findAll('.result-item').map((b) => b.attributes('data-doc'))).toEqual(['entry:7']);
    await resolve(bridge, held[0]!, { ok: true, value: '先来的，后到的' });
    expect(shownAnswer(w)).toBe('先来的，后到的');
  });

  it('grows piece by piece in order, ignores other questions\' pieces, then shows the whole answer', async () => {
    const { w, bridge, asked, requestId } = await searchPage();
    expect(requestId).toMatch(/^answer-/);
    expect(w.find('.answer-waiting-text').text()).toBe('正在基于前 10 条结果生成回答…');
    expect(w.find('.answer-waiting [data-action="stop-answer"]').text()).toBe('停止');

    bridge.emit('ai-answer-context', { requestId, hitsUsed: 2, hitsGiven: 3 });
    await piece(bridge, requestId, '第一段，');
    expect(shownAnswer(w)).toBe('第一段，');
    expect(note(w)).toBe('正在回答… · 参考了 3 条结果中的前 2 条（其余超出模型的上下文长度）');
    await piece(bridge, 'answer-another-9', '不相干');
    await piece(bridge, requestId, '<b>第二段</b>');
    await piece(bridge, requestId, '\n第三段');
    expect(shownAnswer(w)).toBe('第一段，<b>第二段</b>\n第三段');
    // Shown as text, never as markup.
    expect(w.find('.ai-answer b').exists()).toBe(false);
    expect(w.find('.answer-foot [data-action="stop-answer"]').exists()).toBe(true);
    expect(w.find('.ask-button').text()).toBe('思考中…');

    await resolve(bridge, asked, { ok: true, value: '第一段，<b>第二段</b>\n第三段。' });
    expect(shownAnswer(w)).toBe('第一段，<b>第二段</b>\n第三段。');
    expect(note(w)).toBe('参考了 3 条结果中的前 2 条（其余超出模型的上下文长度）');
    expect(w.find('[data-action="stop-answer"]').exists()).toBe(false);
    // A late piece of the finished question changes nothing.
    await piece(bridge, requestId, '迟到');
    expect(shownAnswer(w)).toBe('第一段，<b>第二段</b>\n第三段。');
  });

  it('"停止" cancels the request and keeps the partial text, marked stopped, without a toast', async () => {
    const { w, bridge, asked, requestId, state } = await searchPage();
    await piece(bridge, requestId, '说到一半');
    await w.find('.answer-foot [data-action="stop-answer"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('cancel_ai_answer').map((c) => c.args)).toEqual([{ requestId }]);

    await resolve(bridge, asked, { ok: false, value: '已停止' });
    expect(shownAnswer(w)).toBe('说到一半');
    expect(note(w)).toBe('回答已停止');
    expect(state.toast).toBeNull();
    expect(w.find('.ask-button').attributes('disabled')).toBeUndefined();
  });

  it('a failure mid-stream is a failure: toast, the text that came stays', async () => {
    const { w, bridge, asked, requestId, state } = await searchPage();
    await piece(bridge, requestId, '半句');
    await resolve(bridge, asked, { ok: false, value: '连接中断：服务端关闭了连接' });
    expect(state.toast).toBe('AI 回答失败：连接中断：服务端关闭了连接');
    expect(shownAnswer(w)).toBe('半句');
    expect(note(w)).toBeNull();
  });

  it('typing a new query lets the answer under way go: cancelled, and its pieces no longer shown', async () => {
    const { w, bridge, asked, requestId } = await searchPage();
    await piece(bridge, requestId, '旧的');
    await w.find('#search-input').setValue('咖啡豆');
    await settle();
    expect(bridge.commandCalls('cancel_ai_answer').map((c) => c.args)).toEqual([{ requestId }]);
    expect(shownAnswer(w)).toBeNull();
    await piece(bridge, requestId, '还在来');
    await resolve(bridge, asked, { ok: false, value: '已停止' });
    expect(shownAnswer(w)).toBeNull();
    expect(note(w)).toBeNull();
  });

  it('a second question has its own id; the first one\'s pieces stay out of it', async () => {
    const first = await searchPage();
    const { w, bridge } = first;
    await resolve(bridge, first.asked, { ok: true, value: '第一次' });
    bridge.autoReply = false;
    await w.find('.ask-button').trigger('click');
    await settle();
    const second = bridge.commandCalls('ai_answer').at(-1)!;
    const secondId = String(second.args['requestId']);
    expect(secondId).not.toBe(first.requestId);
    expect(shownAnswer(w)).toBeNull();
    await piece(bridge, first.requestId, '旧');
    await piece(bridge, secondId, '新');
    expect(shownAnswer(w)).toBe('新');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EntryRow, SearchHit } from '../src/api/types';
import type { FakeBridge } from './fakeBridge';
import { changesSent, mountPage, releaseAndRestart, settle, unmountPage } from './mountPage';
import { hit } from './entryRows';

const entryRow = (over: Partial<EntryRow> = {}): EntryRow => ({
  id: 1,
  rawContent: 'raw <b>text</b>',
  cleanContent: null,
  title: null,
  category: null,
  tags: null,
  source: 'manual',
  processed: false,
  createdAt: '2025-03-07 09:05:11',
  processedAt: null,
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

async function typeQuery(w: Awaited<ReturnType<typeof mountPage>>['w'], text: string): Promise<void> {
  await w.find('#search-input').setValue(text);
  vi.advanceTimersByTime(250);
  await settle();
}

describe('search view', () => {
  it('searches 250 ms after the last key and highlights the query literally, as text', async () => {
    const { w, bridge } = await mountPage((b) => {
      b.commands.set('search', () => [
        hit('1', { content: 'call f(x)+1 then F(X)+2 <img src=x onerror="window.__hit=1">', tags: '["后端","消息队列"]' }),
        hit('2', { docType: 'summary', docId: '2025-03-07', source: 'summary', category: '', tags: '' }),
      ]);
    });
    expect(w.find('.search-results').text()).toBe('输入关键词开始搜索');

    await w.find('#search-input').setValue('f(');
    vi.advanceTimersByTime(200);
    await w.find('#search-input').setValue('f(x)+');
    vi.advanceTimersByTime(200);
    await settle();
    expect(bridge.commandCalls('search')).toHaveLength(0);
    vi.advanceTimersByTime(50);
    await settle();

    expect(bridge.commandCalls('search').map((c) => c.args)).toEqual([{ query: 'f(x)+', limit: 50 }]);
    const items = w.findAll('.result-item');
    expect(items).toHaveLength(2);
    expect(items[0]!.findAll('mark').map((m) => m.text())).toEqual(['f(x)+', 'F(X)+']);
    expect(items[0]!.find('img').exists()).toBe(false);
    expect(items[0]!.find('.item-preview').text()).toContain('<img src=x onerror="window.__hit=1">');
    expect(items[1]!.find('.badge-source').text()).toBe('汇总');
    // Tags read as tags; a hit without any shows nothing beside its time.
    expect(items.map((item) => item.findAll('.item-meta > *').map((span) => span.text()))).toEqual([
      ['2025-03-07 09:05', '#后端 #消息队列'],
      ['2025-03-07 09:05'],
    ]);
  });

  it('a miss asks the AI for terms, merges up to 5 hits per term without duplicates and answers from the first 10', async () => {
    const { w, bridge } = await mountPage((b) => {
      b.commands.set('search', (args) => {
        const query = String(args['query']).trim();
        if (query === '咖啡豆') return [];
        if (query === 'coffee') return ['1', '2', '3', '4', '5'].map((id) => hit(id));
        if (query === 'beans') return ['5', '6', '7', '8', '9'].map((id) => hit(id));
        return ['10', '11'].map((id) => hit(id));
      });
      b.commands.set('ai_search_terms', () => ['coffee', 'beans', 'roast']);
      b.commands.set('ai_answer', () => '回答：多喝咖啡');
    });
    await typeQuery(w, ' 咖啡豆 ');
    await settle();

    expect(bridge.commandCalls('ai_search_terms')[0]!.args).toEqual({ query: '咖啡豆' });
    expect(bridge.commandCalls('search').map((c) => c.args)).toEqual([
      { query: ' 咖啡豆 ', limit: 50 },
      { query: 'coffee', limit: 5 },
      { query: 'beans', limit: 5 },
      { query: 'roast', limit: 5 },
    ]);
    expect(w.findAll('.result-item').map((b) => b.attributes('data-doc'))).toEqual(
      ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11'].map((id) => `entry:${id}`),
    );
    const answer = bridge.commandCalls('ai_answer')[0]!.args;
    expect(answer['query']).toBe('咖啡豆');
    expect((answer['hits'] as SearchHit[]).map((h) => h.docId)).toEqual(['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
    expect(w.find('.ai-answer').text()).toBe('回答：多喝咖啡');
  });

  it('drops the fallback when the query changed meanwhile, at either check', async () => {
    for (const stage of ['ai_search_terms', 'search'] as const) {
      const { w, bridge, state } = await mountPage((b) => {
        b.commands.set('search', (args) => (args['query'] === 'old' ? [] : [hit('9')]));
        b.commands.set('ai_search_terms', () => ['term']);
        b.commands.set('ai_answer', () => 'stale');
      });
      // Replies are handed over one by one, so the user can type between them.
      bridge.autoReply = false;
      const answerLast = async (name: string): Promise<void> => {
        bridge.answer(bridge.commandCalls(name).at(-1)!);
        await settle();
      };
      await typeQuery(w, 'old');
      await answerLast('search');
      if (stage === 'search') await answerLast('ai_search_terms');
      expect(bridge.commandCalls(stage).at(-1)!.args['query'], stage).toBe(stage === 'search' ? 'term' : 'old');

      await w.find('#search-input').setValue('new');
      await answerLast(stage);
      expect(w.findAll('.result-item'), stage).toHaveLength(0);
      expect(bridge.commandCalls('search'), stage).toHaveLength(stage === 'search' ? 2 : 1);
      expect(bridge.commandCalls('ai_answer'), stage).toHaveLength(0);
      expect(state.toast, stage).toBeNull();
      unmountPage();
    }
  });

  it('fallback failures and answer failures become toasts', async () => {
    const { w, state } = await mountPage((b) => {
      b.commands.set('search', (args) => (args['query'] === 'q' ? [] : [hit('1')]));
      b.commands.set('ai_search_terms', () => {
        throw '未配置 API Key';
      });
    });
    await typeQuery(w, 'q');
    expect(state.toast).toBe('AI 搜索失败：未配置 API Key');
    expect(w.find('.search-results').text()).toBe('没有找到匹配内容');
  });

  it('Enter asks the AI: nothing with a blank query, a toast without results, the answer otherwise', async () => {
    let results: SearchHit[] = [];
    const { w, bridge, state } = await mountPage((b) => {
      b.commands.set('search', () => results);
      b.commands.set('ai_search_terms', () => []);
      b.commands.set('ai_answer', () => {
        throw '服务不可用';
      });
    });
    const input = w.find('#search-input');
    await input.setValue('   ');
    await input.trigger('keydown', { key: 'Enter' });
    await settle();
    expect(state.toast).toBeNull();

    await typeQuery(w, 'x');
    await input.trigger('keydown', { key: 'Enter' });
    await settle();
    expect(state.toast).toBe('没有可提供给 AI 的搜索结果');
    expect(w.find('.ask-button').attributes('disabled')).toBeDefined();

    results = [hit('1')];
    await typeQuery(w, 'xy');
    expect(w.find('.ask-button').attributes('disabled')).toBeUndefined();
    await input.trigger('keydown', { key: 'Enter' });
    await settle();
    expect(bridge.commandCalls('ai_answer')[0]!.args['query']).toBe('xy');
    expect(state.toast).toBe('AI 回答失败：服务不可用');
    expect(w.find('.ai-answer').exists()).toBe(false);
  });

  it('opens an entry, saves title, category and tags as typed, and searches again', async () => {
    let searches = 0;
    const { w, bridge, state } = await mountPage((b) => {
      b.commands.set('search', () => {
        searches += 1;
        return [hit('42'), hit('2025-03-07', { docType: 'summary', source: 'summary' })];
      });
      b.commands.set('get_entry', () => entryRow({ id: 42, title: '旧', category: '代码', tags: '["a","b"]' }));
      b.commands.set('update_entry', () => null);
      b.commands.set('copy_text', () => null);
    });
    await typeQuery(w, 'x');

    // A report hit changes nothing on screen.
    await w.find('[data-doc="summary:2025-03-07"]').trigger('click');
    await settle();
    expect(w.findAll('.result-item')).toHaveLength(2);

    await w.find('[data-doc="entry:42"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('get_entry').at(-1)!.args).toEqual({ id: 42 });
    expect(w.find('#search-input').exists()).toBe(false);
    expect((w.find('#entry-42-tags').element as HTMLInputElement).value).toBe('a, b');
    expect(w.find('.pane-title').text()).toBe('旧');
    expect(w.find('.raw-content').element).toHaveProperty('value', 'raw <b>text</b>');

    await w.find('[data-action="copy"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('copy_text')[0]!.args).toEqual({ text: 'raw <b>text</b>' });
    expect(state.toast).toBe('已复制到剪贴板');

    await w.find('#entry-42-title').setValue('');
    expect(w.find('.pane-title').text()).toBe('（无标题）');
    await w.find('#entry-42-category').setValue('待办');
    await w.find('#entry-42-tags').setValue('工作,  灵感');
    const before = searches;
    await w.find('[data-action="save"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('update_entry')[0]!.args).toEqual({ id: 42, title: '', category: '待办', tags: '工作,  灵感' });
    expect(state.toast).toBe('已保存');
    expect(w.find('#search-input').exists()).toBe(true);
    expect(searches).toBe(before + 1);
  });

  it('a note is saved with Ctrl+Enter, trimmed, and the search runs again', async () => {
    const { w, bridge, state } = await mountPage((b) => {
      b.commands.set('search', () => [hit('1')]);
      b.commands.set('add_entry', () => entryRow());
    });
    await typeQuery(w, 'x');
    const note = w.find('textarea.note-input');
    await note.setValue('  想法  ');
    await note.trigger('keydown', { key: 'Enter', ctrlKey: true });
    await settle();
    expect(bridge.commandCalls('add_entry')[0]!.args).toEqual({ content: '想法' });
    expect(state.toast).toBe('已记入灵感');
    expect((note.element as HTMLTextAreaElement).value).toBe('');
    expect(bridge.commandCalls('search')).toHaveLength(2);
  });

  it('searches the query again when entries or reports arrive from other devices, and only then', async () => {
    let found = [hit('1')];
    const { w, bridge } = await mountPage((b) => b.commands.set('search', () => found));
    bridge.emit('sync-applied', { entries: 4, reminders: 0, reports: 0 });
    await settle();
    expect(bridge.commandCalls('search')).toHaveLength(0);

    await typeQuery(w, '会议');
    found = [hit('1'), hit('77', { title: '另一台设备的记录' })];
    bridge.emit('sync-applied', { entries: 0, reminders: 2, reports: 0 });
    await settle();
    expect(bridge.commandCalls('search')).toHaveLength(1);
    bridge.emit('sync-applied', { entries: 1, reminders: 0, reports: 0 });
    await settle();
    expect(bridge.commandCalls('search').map((c) => c.args)).toEqual([
      { query: '会议', limit: 50 },
      { query: '会议', limit: 50 },
    ]);
    expect(w.findAll('.result-item')).toHaveLength(2);
    // A miss after the arrival stays a miss: the AI is not asked.
    found = [];
    bridge.emit('sync-applied', { entries: 0, reminders: 0, reports: 1 });
    await settle();
    expect(bridge.commandCalls('search')).toHaveLength(3);
    expect(bridge.commandCalls('ai_search_terms')).toHaveLength(0);
  });
});

describe('search view after the shell released the page', () => {
  const value = (w: Awaited<ReturnType<typeof mountPage>>['w'], selector: string) =>
    (w.find(selector).element as HTMLInputElement | HTMLTextAreaElement).value;

  it('comes back with the query, its results read again, the unsaved note and the scroll', async () => {
    const journal = (b: FakeBridge) => b.commands.set('search', () => Array.from({ length: 30 }, (_, i) => hit(String(i + 1))));
    const { w } = await mountPage(journal);
    await typeQuery(w, '咖啡 <b>');
    await w.find('textarea.note-input').setValue('没写完的\n灵感');
    w.find('.search-results').element.scrollTop = 120;

    const again = await releaseAndRestart(journal);
    expect(again.state).toMatchObject({ view: 'search', compact: true });
    expect(value(again.w, '#search-input')).toBe('咖啡 <b>');
    expect(again.w.findAll('.result-item')).toHaveLength(30);
    expect(value(again.w, 'textarea.note-input')).toBe('没写完的\n灵感');
    expect(again.w.find('.search-results').element.scrollTop).toBe(120);
    expect(again.bridge.commandCalls('search').map((c) => c.args)).toEqual([{ query: '咖啡 <b>', limit: 50 }]);
    expect(changesSent(again.bridge)).toEqual([]);
  });

  it.each([
    ['still there', true],
    ['deleted meanwhile', false],
  ])('the entry open in the detail pane, %s', async (_what, exists) => {
    const { w } = await mountPage((b) => {
      b.commands.set('search', () => [hit('42')]);
      b.commands.set('get_entry', () => entryRow({ id: 42, title: '旧' }));
    });
    await typeQuery(w, 'x');
    await w.find('[data-doc="entry:42"]').trigger('click');
    await settle();
    await w.find('#entry-42-title').setValue('写了一半');
    await w.find('#entry-42-tags').setValue('a, b');

    const again = await releaseAndRestart((b) => {
      b.commands.set('search', () => (exists ? [hit('42')] : []));
      b.commands.set('get_entry', () => {
        if (!exists) throw '条目不存在';
        return entryRow({ id: 42, title: '旧' });
      });
    });
    if (exists) {
      expect([value(again.w, '#entry-42-title'), value(again.w, '#entry-42-tags')]).toEqual(['写了一半', 'a, b']);
      expect(again.w.find('.pane-title').text()).toBe('写了一半');
    } else {
      expect(value(again.w, '#search-input')).toBe('x');
      expect(again.w.find('.search-results').text()).toBe('没有找到匹配内容');
    }
    expect(again.state.toast).toBeNull();
    expect(changesSent(again.bridge)).toEqual([]);
  });

  it('shows what the AI found, and its answer, without asking it again', async () => {
    const journal = (b: FakeBridge) => {
      b.commands.set('search', (args) => (args['query'] === 'coffee' ? [hit('7')] : []));
      b.commands.set('ai_search_terms', () => ['coffee']);
      b.commands.set('ai_answer', () => '回答');
    };
    const { w } = await mountPage(journal);
    await typeQuery(w, '咖啡豆');
    expect(w.find('.ai-answer').text()).toBe('回答');

    const again = await releaseAndRestart(journal);
    expect(again.w.findAll('.result-item').map((b) => b.attributes('data-doc'))).toEqual(['entry:7']);
    expect(again.w.find('.ai-answer').text()).toBe('回答');
    expect(again.bridge.commandCalls().map((c) => c.name)).not.toContain('search');
    expect(changesSent(again.bridge)).toEqual([]);
  });
});

describe('keys typed while the page started', () => {
  const input = (w: Awaited<ReturnType<typeof mountPage>>['w']) => w.find('#search-input').element as HTMLInputElement;
  const journal = (b: FakeBridge) => {
    b.commands.set('search', (args) => [hit(String(args['query']).length.toString(), { content: String(args['query']) })]);
    b.commands.set('ai_answer', () => '回答');
  };

  it('replace the kept query, are searched at once with the caret where it was, and an Enter asks the AI after the results', async () => {
    const { w } = await mountPage(journal);
    await typeQuery(w, '留下的');
    const again = await releaseAndRestart(journal);
    expect(input(again.w).value).toBe('留下的');

    again.bridge.emit('typed-ahead', { text: 'quokka 文', caret: 3, enter: true });
    await settle();
    expect(input(again.w).value).toBe('quokka 文');
    expect(input(again.w).selectionStart).toBe(3);
    expect(again.bridge.commandCalls().map((c) => c.name).filter((n) => n === 'search' || n === 'ai_answer')).toEqual([
      'search',
      'search',
      'ai_answer',
    ]);
    expect(again.bridge.commandCalls('search')[1]!.args).toEqual({ query: 'quokka 文', limit: 50 });
    expect(again.w.findAll('.result-item').map((r) => r.find('.item-preview').text())).toEqual(['quokka 文']);
    expect(again.w.find('.ai-answer').text()).toBe('回答');
  });

  it('win over a search of the kept query that answers after them', async () => {
    const { w, bridge } = await mountPage(journal);
    bridge.autoReply = false;
    await w.find('#search-input').setValue('旧的');
    vi.advanceTimersByTime(250);
    await settle();
    bridge.emit('typed-ahead', { text: '新的', caret: 2, enter: false });
    await settle();
    const [stale, typed] = bridge.commandCalls('search');
    expect([stale!.args['query'], typed!.args['query']]).toEqual(['旧的', '新的']);
    bridge.answer(typed!);
    await settle();
    bridge.answer(stale!);
    await settle();
    expect(w.findAll('.result-item').map((r) => r.find('.item-preview').text())).toEqual(['新的']);
  });

  it.each([
    ['closes an entry open without changes', false],
    ['leave an entry with unsaved edits open over the new search', true],
  ])('%s', async (_what, edited) => {
    const { w, bridge } = await mountPage((b) => {
      journal(b);
      b.commands.set('get_entry', () => entryRow({ id: 2, title: '旧' }));
    });
    await typeQuery(w, 'ab');
    await w.find('[data-doc="entry:2"]').trigger('click');
    await settle();
    if (edited) await w.find('#entry-2-title').setValue('写了一半');

    bridge.emit('typed-ahead', { text: 'xyz', caret: 3, enter: false });
    await settle();
    expect(w.find('#entry-2-title').exists()).toBe(edited);
    if (edited) expect((w.find('#entry-2-title').element as HTMLInputElement).value).toBe('写了一半');
    expect(bridge.commandCalls('search').at(-1)!.args).toEqual({ query: 'xyz', limit: 50 });
  });
});

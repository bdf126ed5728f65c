import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EntryImage, EntryRow, SearchHit } from '../src/api/types';
import { togglePin } from '../src/views/common/imageEntries';
import type { FakeBridge } from './fakeBridge';
import { entry, hit } from './entryRows';
import { mountPage, settle, unmountPage } from './mountPage';

const HASH = 'c0ffee00'.repeat(8);

const picture = (over: Partial<EntryImage> = {}): EntryImage => ({
  path: `/home/u/.config/com.shiye.desktop/images/${HASH}.png`,
  width: 800,
  height: 600,
  bytes: 204_800,
  ocrStatus: 'read',
  thumbnailPath: `/home/u/.config/com.shiye.desktop/images/${HASH}.thumb.png`,
  ...over,
});

const imageEntry = (id: number, over: Partial<EntryRow> = {}): EntryRow =>
  entry(id, { source: 'image', rawContent: '发票 <b>2025</b> 合计', image: picture(), pinned: false, ...over });

/** A journal of entry rows behind the entry commands, as the core keeps them. */
function journal(bridge: FakeBridge, rows: EntryRow[]) {
  bridge.commands.set('list_entries_filtered', (args) => {
    const found = rows.filter(
      (row) =>
        (args['source'] === undefined || row.source === args['source']) &&
        (args['query'] === undefined || row.rawContent.includes(String(args['query']))),
    );
    return { entries: found, total: found.length };
  });
  bridge.commands.set('get_tree_stats', () => ({
    totalEntries: rows.length,
    byCategory: [],
    bySource: ['clipboard', 'image', 'manual'].map((key) => ({ key, count: rows.filter((r) => r.source === key).length })),
    summaryDates: [],
  }));
  bridge.commands.set('count_today_entries', () => rows.length);
  bridge.commands.set('list_summaries', () => []);
  bridge.commands.set('list_reminders', () => []);
  bridge.commands.set('get_entry', (args) => {
    const row = rows.find((r) => r.id === args['id']);
    if (!row) throw '条目不存在';
    return structuredClone(row);
  });
  bridge.commands.set('get_image', (args) => {
    const row = rows.find((r) => r.id === args['id']);
    if (!row?.image) throw '不是图片条目';
    return structuredClone(row.image);
  });
  bridge.commands.set('update_entry', (args) => {
    const row = rows.find((r) => r.id === args['id'])!;
    if (typeof args['pinned'] === 'boolean') row.pinned = args['pinned'];
    return null;
  });
  bridge.commands.set('copy_image', () => null);
  bridge.commands.set('copy_text', () => null);
  return rows;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

async function openBrowse(rows: EntryRow[]) {
  const page = await mountPage((b) => journal(b, rows));
  await page.w.find('[data-action="full"]').trigger('click');
  await settle();
  return page;
}

describe('pinning', () => {
  it.each([
    ['pins an unpinned entry', false, true, '已固定，保留设置不会删除这条记录'],
    ['unpins a pinned one', true, false, '已取消固定'],
  ])('%s, sending its stored fields unchanged', async (_case, before, after, toast) => {
    const sent: unknown[][] = [];
    const toasts: string[] = [];
    const row = entry(5, { title: '标题', category: '代码', tags: '["a","b"]', pinned: before });
    const result = await togglePin(
      {
        api: {
          updateEntry: async (...args) => {
            sent.push(args);
            return null;
          },
        },
        toast: (m) => toasts.push(m),
      },
      row,
    );
    expect(result).toBe(after);
    expect(sent).toEqual([[5, '标题', '代码', 'a, b', after]]);
    expect(toasts).toEqual([toast]);
  });

  it('says so when the core refuses, and leaves the state as it was', async () => {
    const toasts: string[] = [];
    const result = await togglePin(
      {
        api: {
          updateEntry: async () => {
            throw '条目不存在';
          },
        },
        toast: (m) => toasts.push(m),
      },
      entry(5),
    );
    expect(result).toBeNull();
    expect(toasts).toEqual(['固定失败：条目不存在']);
  });
});

describe('browse view: image entries', () => {
  it('lists images under their own source, with thumbnail, status and pin mark', async () => {
    const rows = [
      entry(1),
      imageEntry(2, { pinned: true }),
      imageEntry(3, { rawContent: '', image: picture({ ocrStatus: 'waiting' }) }),
      imageEntry(4, { image: picture({ path: null, thumbnailPath: null, removed: true }) }),
    ];
    const { w, bridge } = await openBrowse(rows);
    expect(w.find('[data-node="source:image"]').text()).toBe('🖼️图片3');

    await w.find('[data-node="source:image"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('list_entries_filtered').at(-1)!.args).toEqual({ source: 'image', limit: 20, offset: 0 });
    const items = w.findAll('.entry-item');
    expect(items.map((i) => i.attributes('data-entry'))).toEqual(['2', '3', '4']);
    expect(items.map((i) => i.find('.ocr-status').text())).toEqual(['已识别', '等待识别', '已识别']);
    expect(items.map((i) => i.find('.pin-mark').exists())).toEqual([true, false, false]);
    expect(items[0]!.find('img.entry-thumb').attributes('src')).toBe(`shiye://app/images/${HASH}.thumb.png`);
    // Text as text: the recognised text's markup characters never become markup.
    expect(items[0]!.find('.item-preview').text()).toBe('发票 <b>2025</b> 合计');
    expect(items[0]!.find('.item-preview b').exists()).toBe(false);
    expect(items[1]!.find('.item-title').text()).toBe('图片 800 × 600');
    expect(items[1]!.find('.item-preview').exists()).toBe(false);
    expect(items[2]!.find('img').exists()).toBe(false);
    expect(items[2]!.find('.image-missing').text()).toBe('图片已按保留设置移除');
    expect(items[2]!.find('.item-preview').text()).toBe('发票 <b>2025</b> 合计');
  });

  it('opens an image with its text below, copies picture or text, and pins it through update_entry', async () => {
    const rows = [imageEntry(2, { title: '发票', tags: '["报销"]' })];
    const { w, bridge, state } = await openBrowse(rows);
    await w.find('[data-entry="2"]').trigger('click');
    await settle();
    const editor = w.find('.entry-editor');
    expect(editor.find('img.entry-picture').attributes('src')).toBe(`shiye://app/images/${HASH}.png`);
    expect(editor.find('.figure-caption').text()).toBe('已识别800 × 600 · 200 KB');
    expect(editor.find('label[for="entry-2-raw"]').text()).toBe('识别文字');
    expect((editor.find('textarea.raw-content').element as HTMLTextAreaElement).value).toBe('发票 <b>2025</b> 合计');
    expect(editor.findAll('.button-row button').map((b) => b.text())).toEqual(['保存', '复制图片', '复制文字', '返回', '删除']);

    await editor.find('[data-action="copy-image"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('copy_image').map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(state.toast).toBe('已复制图片');
    await editor.find('[data-action="copy"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('copy_text').map((c) => c.args)).toEqual([{ text: '发票 <b>2025</b> 合计' }]);

    // An edit not saved yet stays unsaved when the entry is pinned.
    await editor.find('#entry-2-title').setValue('改了没存');
    const pin = () => w.find('[data-action="pin"]');
    expect([pin().text(), pin().attributes('aria-pressed')]).toEqual(['📌 固定', 'false']);
    await pin().trigger('click');
    await settle();
    expect(bridge.commandCalls('update_entry').map((c) => c.args)).toEqual([
      { id: 2, title: '发票', category: '', tags: '报销', pinned: true },
    ]);
    expect([pin().text(), pin().attributes('aria-pressed')]).toEqual(['📌 已固定', 'true']);
    expect((w.find('#entry-2-title').element as HTMLInputElement).value).toBe('改了没存');

    await w.find('[data-action="back"]').trigger('click');
    await settle();
    expect(w.find('[data-entry="2"] .pin-mark').exists()).toBe(true);
  });

  it('an image whose picture went offers no 复制图片 and says why', async () => {
    const rows = [imageEntry(4, { image: picture({ path: null, thumbnailPath: null, removed: true }) })];
    const { w } = await openBrowse(rows);
    await w.find('[data-entry="4"]').trigger('click');
    await settle();
    expect(w.find('.entry-editor .image-missing').text()).toBe('图片已按保留设置移除');
    expect(w.find('[data-action="copy-image"]').attributes('disabled')).toBeDefined();
    expect(w.find('[data-action="copy"]').attributes('disabled')).toBeUndefined();
  });

  it('"image-status" reads the entry again in the list and in the open editor, keeping the edits', async () => {
    const rows = [imageEntry(3, { rawContent: '', image: picture({ ocrStatus: 'reading' }) }), imageEntry(8)];
    const { w, bridge } = await openBrowse(rows);
    expect(w.find('[data-entry="3"] .ocr-status').text()).toBe('正在识别');

    rows[0]!.rawContent = '识别出的文字';
    rows[0]!.image = picture({ ocrStatus: 'read' });
    bridge.emit('image-status', { id: 3, ocrStatus: 'read' });
    await settle();
    expect(bridge.commandCalls('get_entry').map((c) => c.args)).toEqual([{ id: 3 }]);
    expect(w.find('[data-entry="3"] .ocr-status').text()).toBe('已识别');
    expect(w.find('[data-entry="3"] .item-preview').text()).toBe('识别出的文字');

    // An entry not on screen is not read; a payload that names nothing is ignored.
    bridge.emit('image-status', { id: 99, ocrStatus: 'read' });
    bridge.emit('image-status', { ocrStatus: 'read' });
    await settle();
    expect(bridge.commandCalls('get_entry')).toHaveLength(1);

    await w.find('[data-entry="8"]').trigger('click');
    await settle();
    await w.find('#entry-8-title').setValue('我的标题');
    rows[1]!.rawContent = '重新识别';
    rows[1]!.image = picture({ ocrStatus: 'none' });
    bridge.emit('image-status', { id: 8, ocrStatus: 'none' });
    await settle();
    expect(w.find('.entry-editor .ocr-status').text()).toBe('未识别到文字');
    expect((w.find('textarea.raw-content').element as HTMLTextAreaElement).value).toBe('重新识别');
    expect((w.find('#entry-8-title').element as HTMLInputElement).value).toBe('我的标题');
  });
});

describe('search view: image hits', () => {
  async function searchFor(rows: EntryRow[], hits: () => SearchHit[], query: string) {
    const page = await mountPage((b) => {
      journal(b, rows);
      b.commands.set('search', hits);
    });
    await page.w.find('#search-input').setValue(query);
    vi.advanceTimersByTime(250);
    await settle();
    return page;
  }

  it('shows the thumbnail and the recognised text with the match highlighted; text hits ask nothing', async () => {
    const rows = [imageEntry(2)];
    const { w, bridge } = await searchFor(
      rows,
      () => [hit('2', { source: 'image', content: '发票 <b>2025</b> 合计' }), hit('5'), hit('2025-03-07', { docType: 'summary', source: 'summary' })],
      '2025',
    );
    expect(bridge.commandCalls('get_image').map((c) => c.args)).toEqual([{ id: 2 }]);
    const [imageHit, textHit] = w.findAll('.result-item');
    expect(imageHit!.find('img.entry-thumb').attributes('src')).toBe(`shiye://app/images/${HASH}.thumb.png`);
    expect(imageHit!.find('.ocr-status').text()).toBe('已识别');
    expect(imageHit!.find('.badge-source').text()).toBe('图片');
    expect(imageHit!.findAll('.item-preview mark').map((m) => m.text())).toEqual(['2025']);
    expect(imageHit!.find('.item-preview').text()).toBe('发票 <b>2025</b> 合计');
    expect(imageHit!.find('.item-preview b').exists()).toBe(false);
    expect(textHit!.find('img').exists()).toBe(false);

    // The same image in the next results is not asked for again.
    await w.find('#search-input').setValue('发票');
    vi.advanceTimersByTime(250);
    await settle();
    expect(bridge.commandCalls('get_image')).toHaveLength(1);

    // A file that does not load: retention took it meanwhile, which the core says when asked again
    // (once: a file that stays missing is named as such, not asked for on every render).
    rows[0]!.image = picture({ path: null, thumbnailPath: null, removed: true });
    await w.find('.result-item img.entry-thumb').trigger('error');
    await settle();
    expect(bridge.commandCalls('get_image')).toHaveLength(2);
    expect(w.find('.result-item .image-missing').text()).toBe('图片已按保留设置移除');
  });

  it('takes the picture and pin a hit brings along, and asks the core only after its file failed', async () => {
    const rows = [imageEntry(2, { pinned: true })];
    const found = [hit('2', { source: 'image', content: '发票 2025', pinned: true, image: picture() }), hit('5', { pinned: false })];
    const { w, bridge } = await searchFor(rows, () => found, '发票');
    expect(bridge.commandCalls('get_image')).toHaveLength(0);
    const [imageHit, textHit] = w.findAll('.result-item');
    expect(imageHit!.find('img.entry-thumb').attributes('src')).toBe(`shiye://app/images/${HASH}.thumb.png`);
    expect([imageHit!.find('.pin-mark').exists(), textHit!.find('.pin-mark').exists()]).toEqual([true, false]);

    rows[0]!.image = picture({ path: null, thumbnailPath: null, removed: true });
    await imageHit!.find('img.entry-thumb').trigger('error');
    await settle();
    expect(bridge.commandCalls('get_image')).toHaveLength(1);
    expect(w.find('.result-item .image-missing').text()).toBe('图片已按保留设置移除');
  });

  it('a picture whose file stays missing is named so, and the core is asked only once more', async () => {
    const rows = [imageEntry(2, { rawContent: '', title: null })];
    const { w, bridge } = await searchFor(rows, () => [hit('2', { source: 'image', content: '', title: '' })], '图');
    expect(w.find('.result-item .item-title').text()).toBe('图片 800 × 600');
    await w.find('.result-item img.entry-thumb').trigger('error');
    await settle();
    expect(w.find('.result-item .image-missing').text()).toBe('图片文件不可用');
    expect(bridge.commandCalls('get_image')).toHaveLength(2);
  });

  it('"image-status" brings the recognised text and status to the hit and to the open detail', async () => {
    const rows = [imageEntry(2, { rawContent: '', image: picture({ ocrStatus: 'waiting' }) })];
    const found = [hit('2', { source: 'image', content: '', title: '' })];
    const { w, bridge, state } = await searchFor(rows, () => found, '图');
    expect(w.find('.result-item .ocr-status').text()).toBe('等待识别');

    rows[0]!.rawContent = '会议纪要 第三页';
    rows[0]!.image = picture({ ocrStatus: 'read' });
    bridge.emit('image-status', { id: 2, ocrStatus: 'read' });
    await settle();
    expect(w.find('.result-item .ocr-status').text()).toBe('已识别');
    expect(w.find('.result-item .item-preview').text()).toBe('会议纪要 第三页');

    await w.find('.result-item').trigger('click');
    await settle();
    expect(w.find('.entry-editor img.entry-picture').attributes('src')).toBe(`shiye://app/images/${HASH}.png`);
    await w.find('[data-action="pin"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('update_entry').map((c) => c.args)).toEqual([{ id: 2, title: '', category: '', tags: '', pinned: true }]);
    expect(w.find('[data-action="pin"]').text()).toBe('📌 已固定');
    expect(state.toast).toBe('已固定，保留设置不会删除这条记录');

    rows[0]!.image = picture({ ocrStatus: 'failed' });
    bridge.emit('image-status', { id: 2, ocrStatus: 'failed' });
    await settle();
    expect(w.find('.entry-editor .ocr-status').text()).toBe('识别失败');
    expect(w.find('[data-action="pin"]').text()).toBe('📌 已固定');
  });
});

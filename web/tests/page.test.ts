import type { VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { flush } from './fakeBridge';
import { mountPage, unmountPage } from './mountPage';

afterEach(unmountPage);

const buttons = (w: VueWrapper) =>
  w.findAll('header button').map((b) => `${b.text()} ${b.attributes('title')}`);

describe('header', () => {
  it('shows title, subtitle and the buttons of each mode with their tooltips', async () => {
    const { w, bridge, state } = await mountPage();
    expect(w.find('.drag-region .app-title').text()).toBe('拾页');
    expect(w.find('.drag-region .app-subtitle').text()).toBe('个人信息搜索和蒸馏工具 v1.0');
    expect(buttons(w)).toEqual(['⛶ 最大化（分类浏览）', '✕ 关闭到托盘（Esc）']);

    await w.find('[data-action="full"]').trigger('click');
    await flush();
    expect(state).toMatchObject({ compact: false, view: 'browse' });
    expect(buttons(w)).toEqual(['🗕 还原（精简搜索）', '🗖 最大化（不遮挡任务栏）', '✕ 关闭到托盘（Esc）']);

    await w.find('[data-action="maximize"]').trigger('click');
    await flush();
    expect(bridge.window.maximized).toBe(true);
    expect(buttons(w)).toEqual(['🗕 还原（精简搜索）', '🗗 还原窗口', '✕ 关闭到托盘（Esc）']);

    await w.find('[data-action="hide"]').trigger('click');
    await flush();
    expect(bridge.opCalls('hide')).toHaveLength(1);
  });

  it('reads the maximised state when shown', async () => {
    const { w, state } = await mountPage((bridge) => {
      bridge.window.maximized = true;
    });
    expect(state.maximized).toBe(true);
    await w.find('[data-action="full"]').trigger('click');
    expect(w.find('[data-action="maximize"]').attributes('title')).toBe('还原窗口');
  });

  it('starts the window drag on a primary press of the drag region only', async () => {
    const { w, bridge } = await mountPage();
    await w.find('.drag-region').trigger('mousedown', { button: 2 });
    await w.find('[data-action="full"]').trigger('mousedown', { button: 0 });
    await flush();
    expect(bridge.opCalls('startDragging')).toHaveLength(0);

    // Sent within the press's own task, while the button is still down.
    await w.find('.app-title').trigger('mousedown', { button: 0 });
    expect(bridge.opCalls('startDragging')).toHaveLength(1);
  });
});

describe('alerts, toasts, theme and views', () => {
  it('shows the first alert with heading, title, note and the count of waiting alerts', async () => {
    const { w, bridge } = await mountPage();
    bridge.emit('app-alert', { heading: '任务提醒', title: '喝水', note: '一杯\n温水' });
    bridge.emit('app-alert', { heading: '每日汇总', title: '2025-03-07', note: '' });
    bridge.emit('app-alert', { heading: '任务提醒', title: '<b>站起来</b>', note: '' });
    await nextTick();

    expect(w.find('.alert-heading').text()).toBe('🔔 任务提醒');
    expect(w.find('.alert-title').text()).toBe('喝水');
    expect(w.find('.alert-note').element.textContent).toBe('一杯\n温水');
    expect(w.find('.alert-actions').text()).toBe('知道了（还有 2 条）');

    await w.find('.alert-actions button').trigger('click');
    expect(w.find('.alert-title').text()).toBe('2025-03-07');
    expect(w.find('.alert-note').exists()).toBe(false);

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(w.find('.alert-title').element.innerHTML).toBe('&lt;b&gt;站起来&lt;/b&gt;');
    expect(w.find('.alert-actions').text()).toBe('知道了');

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(w.find('.alert-overlay').exists()).toBe(false);
  });

  it('renders the toast as text and sets the theme on the root', async () => {
    const { w, context } = await mountPage();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    context.frame.toast('记录失败：<img src=x>');
    await nextTick();
    expect(w.find('.toast').text()).toBe('记录失败：<img src=x>');
    expect(w.find('.toast img').exists()).toBe(false);
  });

});

describe('search view', () => {
  it('puts the focus in the search field when shown and on every "focus-search"', async () => {
    const { w, bridge, context } = await mountPage();
    const input = () => document.getElementById('search-input');
    expect(input()?.getAttribute('placeholder')).toBe('搜索剪贴板、灵感与每日汇总…');
    expect(document.activeElement).toBe(input());

    (input() as HTMLInputElement).blur();
    bridge.emit('focus-search');
    await nextTick();
    expect(document.activeElement).toBe(input());

    context.frame.showView('settings');
    await nextTick();
    expect(input()).toBeNull();
    bridge.emit('focus-search');
    await nextTick();
    expect(document.activeElement).toBe(input());
    expect(w.find('#search-input').exists()).toBe(true);
  });

  it('the note button is enabled only with text that is not blank', async () => {
    const { w } = await mountPage();
    const note = w.find('textarea');
    const save = w.find('.note-save');
    expect(note.attributes('placeholder')).toBe('记录一条灵感…（Ctrl+Enter 保存）');
    expect(save.text()).toBe('记入');
    expect(save.attributes('disabled')).toBeDefined();
    await note.setValue('  \n ');
    expect(save.attributes('disabled')).toBeDefined();
    await note.setValue(' x ');
    expect(save.attributes('disabled')).toBeUndefined();
  });

  it.each([
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }],
    ['Cmd+Enter', { key: 'Enter', metaKey: true }],
    ['the button', null],
  ] as const)('%s saves the trimmed note, clears the box and confirms', async (_how, key) => {
    const { w, bridge, state } = await mountPage((b) => b.commands.set('add_entry', () => ({ id: 1 })));
    const note = w.find('textarea');
    await note.setValue('  一条灵感\n第二行  ');
    if (key) await note.trigger('keydown', key);
    else await w.find('.note-save').trigger('click');
    await flush();
    expect(bridge.commandCalls('add_entry').map((c) => c.args)).toEqual([{ content: '一条灵感\n第二行' }]);
    expect(state.toast).toBe('已记入灵感');
    expect((note.element as HTMLTextAreaElement).value).toBe('');
  });

  it('a failed note keeps the text and shows the error; plain Enter does not save', async () => {
    const { w, bridge, state } = await mountPage((b) =>
      b.commands.set('add_entry', () => {
        throw '内容为空';
      }),
    );
    const note = w.find('textarea');
    await note.setValue('灵感');
    await note.trigger('keydown', { key: 'Enter' });
    await flush();
    expect(bridge.commandCalls('add_entry')).toHaveLength(0);

    await note.trigger('keydown', { key: 'Enter', ctrlKey: true });
    await flush();
    expect(state.toast).toBe('记录失败：内容为空');
    expect((note.element as HTMLTextAreaElement).value).toBe('灵感');
  });
});

describe('sources', () => {
  const sources = import.meta.glob(['../src/**/*.ts', '../src/**/*.vue'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }) as Record<string, string>;

  it('show everything as text: no markup from strings but the report renderer, no eval', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(10);
    for (const [file, text] of Object.entries(sources)) {
      expect(text, file).not.toMatch(/innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function\(/);
      // The one place markup is made from text: the report pane, from the escaping renderer.
      const htmlBindings = text.match(/v-html="[^"]*"/g) ?? [];
      if (file.endsWith('/ReportPane.vue')) {
        expect(htmlBindings).toEqual(['v-html="html"']);
        expect(text).toMatch(/const html = computed\(\(\) => renderMarkdown\(props\.report\.content\)\)/);
      } else {
        expect(htmlBindings, file).toEqual([]);
      }
    }
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { FAKE_DATA_DIR, FakeBridge, flush, type Handler } from './fakeBridge';
import { mountPage, unmountPage } from './mountPage';

afterEach(unmountPage);

/** Opens the about view from the tray and lets the version query answer. */
async function mountAbout(configure: (bridge: FakeBridge) => void = () => undefined) {
  const page = await mountPage(configure);
  page.bridge.emit('show-about');
  await nextTick();
  await flush();
  return page;
}

const SITE = 'https://shiye.app';

describe('about view', () => {
  it('shows the name, line, paragraph, facts and the way back', async () => {
    const { w, state } = await mountAbout();
    expect(w.find('.about-name').text()).toBe('拾页.');
    expect(w.find('.about-name .about-dot').text()).toBe('.');
    expect(w.find('.about-line').text()).toBe('个人信息搜索和蒸馏工具');
    expect(w.findAll('.about-text').map((p) => p.text())).toEqual([
      '常驻系统托盘的个人信息工具：自动收集剪贴板内容与手动记录的灵感，经 AI 蒸馏为分类条目，支持全文搜索、每日 / 每周汇总和任务提醒。',
    ]);
    expect(w.findAll('.fact').map((row) => [row.find('dt').text(), row.find('dd').text()])).toEqual([
      ['官网', SITE],
      ['技术栈', 'Qt 6 · Vue 3 · SQLite'],
      ['数据目录', FAKE_DATA_DIR],
      ['汇总目录', '文档/Shiye（可在设置中修改）'],
    ]);
    expect(w.find('.link-button').attributes('title')).toBe('在浏览器中打开');

    const back = w.find('.about-back');
    expect(back.text()).toBe('← 返回分类浏览');
    await back.trigger('click');
    expect(state.view).toBe('browse');
    expect(w.find('.view-about').exists()).toBe(false);
  });

  it.each<[string, Handler, string]>([
    ['the shell version', () => '2.3.4', 'v2.3.4'],
    ['the default version', () => '1.0.0', 'v1.0.0'],
    ['a failed query', () => {
      throw 'no version';
    }, 'v1.0.0'],
    ['an empty answer', () => '', 'v1.0.0'],
    ['no answer', () => null, 'v1.0.0'],
    ['a number', () => 2, 'v1.0.0'],
  ])('the badge shows %s', async (_case, handler, badge) => {
    const { w, bridge } = await mountAbout((b) => b.ops.set('version', handler));
    expect(bridge.opCalls('version')).toHaveLength(1);
    expect(w.find('.about-version').text()).toBe(badge);
  });

  it.each<[string, Handler, string]>([
    ['the folder the shell names', () => 'C:\\Users\\u\\AppData\\Roaming\\com.shiye.desktop', 'C:\\Users\\u\\AppData\\Roaming\\com.shiye.desktop'],
    ['a dash for a failed query', () => {
      throw 'unknown window operation';
    }, '—'],
    ['a dash for an empty answer', () => '', '—'],
    ['a dash for no answer', () => null, '—'],
  ])('the data folder shows %s', async (_case, handler, shown) => {
    const { w } = await mountAbout((b) => b.ops.set('dataDir', handler));
    expect(w.findAll('.fact dd').map((dd) => dd.text())[2]).toBe(shown);
  });

  it('the site button opens the address; a failure shows the error text alone', async () => {
    let fail = false;
    const { w, bridge, state } = await mountAbout((b) =>
      b.commands.set('open_url', () => {
        if (fail) throw '无法打开链接';
        return null;
      }),
    );
    await w.find('.link-button').trigger('click');
    await flush();
    expect(bridge.commandCalls('open_url').map((c) => c.args)).toEqual([{ url: SITE }]);
    expect(state.toast).toBeNull();

    fail = true;
    await w.find('.link-button').trigger('click');
    await flush();
    expect(bridge.commandCalls('open_url')).toHaveLength(2);
    expect(state.toast).toBe('无法打开链接');
  });
});

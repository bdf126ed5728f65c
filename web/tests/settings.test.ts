import type { VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import type { Settings } from '../src/api/types';
import type { ShiyeContext } from '../src/shell/createApp';
import { releaseMemoryHint, releaseMinutesValid } from '../src/views/settings/settingsForm';
import { PORTAL_SETTLE_MS } from '../src/views/settings/useHotkeyPath';
import { FAKE_DATA_DIR, FAKE_HOTKEY_PATH, FakeBridge, flush } from './fakeBridge';
import { mountPage, unmountPage } from './mountPage';

afterEach(unmountPage);

/** Settings as the core might hold them; every value differs from the form's start values. */
function loadedSettings(theme = 'dark'): Settings {
  return {
    apiKey: 'sk-test-123',
    baseUrl: 'https://proxy.local/v1',
    model: 'gpt-4.1',
    summaryTime: '01:30',
    idleThresholdMin: 7,
    markdownDir: 'D:\\notes',
    promptTemplate: '总结 {date}\n{entries}',
    hotkey: 'ctrl+shift+f',
    autostart: true,
    aiAnswerEnabled: false,
    pollIntervalMs: 800,
    theme,
    weeklySummaryDay: 3,
    weeklySummaryTime: '08:00',
    weeklyPromptTemplate: '本周 {week} {range}',
    dedupScope: 'all',
    windowReleaseMinutes: 0,
    secretDetectorsOff: ['card'],
    secretPatterns: ['内部项目-\\d{4}', '(?i)password'],
    syncFolder: '/home/u/Sync',
    deviceName: '书房',
    reportDevice: '',
    imageBudgetMiB: 1536,
    imageMaxAgeDays: 90,
    entryMaxAgeDays: 365,
  };
}

/** The core's settings file: get_settings reads what save_settings last stored. */
function settingsStore(bridge: FakeBridge, initial: Settings): { current: () => unknown } {
  let stored: unknown = initial;
  bridge.commands.set('get_settings', () => stored);
  bridge.commands.set('save_settings', (args) => {
    stored = args['settings'];
    return null;
  });
  return { current: () => stored };
}

async function openSettings(state: ShiyeContext['state']): Promise<void> {
  state.view = 'settings';
  await nextTick();
}

const el = <T extends HTMLElement>(id: string): T => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is not on the page`);
  return found as T;
};

/** What every control of the form shows, keyed by its id without the "settings-" prefix. */
function formValues(): Record<string, string | boolean> {
  const out: Record<string, string | boolean> = {};
  for (const control of document.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(
    '.settings-form input, .settings-form select, .settings-form textarea',
  )) {
    const key = control.id.replace(/^settings-/, '');
    out[key] = control instanceof HTMLInputElement && control.type === 'checkbox' ? control.checked : control.value;
  }
  return out;
}

/** The form's controls for a settings object, as formValues() reads them. */
function shownFor(s: Settings): Record<string, string | boolean> {
  return {
    'api-key': s.apiKey,
    'base-url': s.baseUrl,
    model: s.model,
    'summary-time': s.summaryTime,
    'weekly-day': String(s.weeklySummaryDay),
    'weekly-time': s.weeklySummaryTime,
    idle: String(s.idleThresholdMin),
    poll: String(s.pollIntervalMs),
    'markdown-dir': s.markdownDir,
    hotkey: s.hotkey,
    prompt: s.promptTemplate,
    'weekly-prompt': s.weeklyPromptTemplate,
    'ai-answer': s.aiAnswerEnabled,
    autostart: s.autostart,
    dedup: s.dedupScope,
    theme: s.theme,
    'window-release': String(s.windowReleaseMinutes),
    'secret-private-key': !s.secretDetectorsOff.includes('private-key'),
    'secret-jwt': !s.secretDetectorsOff.includes('jwt'),
    'secret-token': !s.secretDetectorsOff.includes('token'),
    'secret-card': !s.secretDetectorsOff.includes('card'),
    'secret-custom': !s.secretDetectorsOff.includes('custom'),
    'secret-patterns': s.secretPatterns.join('\n'),
    'sync-folder': s.syncFolder,
    'device-name': s.deviceName,
    'report-device': s.reportDevice,
    'image-budget': String(s.imageBudgetMiB % 1024 === 0 ? s.imageBudgetMiB / 1024 : s.imageBudgetMiB),
    'image-budget-unit': s.imageBudgetMiB % 1024 === 0 ? 'GiB' : 'MiB',
    'image-age': String(s.imageMaxAgeDays),
    'entry-age': String(s.entryMaxAgeDays),
    // Never filled from the settings: the passphrase is typed, given and forgotten.
    'sync-passphrase': '',
  };
}

const START_VALUES: Settings = {
  apiKey: '',
  baseUrl: 'https://api.openai.com/v1',
  model: 'gpt-4o-mini',
  summaryTime: '00:15',
  idleThresholdMin: 5,
  markdownDir: '',
  promptTemplate: '',
  hotkey: 'CommandOrControl+Alt+Space',
  autostart: false,
  aiAnswerEnabled: true,
  pollIntervalMs: 500,
  theme: 'light',
  weeklySummaryDay: 1,
  weeklySummaryTime: '00:15',
  weeklyPromptTemplate: '',
  dedupScope: 'day',
  windowReleaseMinutes: 3,
  secretDetectorsOff: [],
  secretPatterns: [],
  syncFolder: '',
  deviceName: '',
  reportDevice: '',
  imageBudgetMiB: 2048,
  imageMaxAgeDays: 0,
  entryMaxAgeDays: 0,
};

const saveButton = (w: VueWrapper) => w.find('.settings-save');

const sentSettings = (bridge: FakeBridge): unknown[] =>
  bridge.commandCalls('save_settings').map((call) => call.args['settings']);

describe('settings view: layout and texts', () => {
  it('labels every control, with the hints, placeholders and choices of the form', async () => {
    const { w, state } = await mountPage((b) => settingsStore(b, loadedSettings()));
    await openSettings(state);

    expect(w.find('.settings-head').text()).toBe('← 返回分类浏览设置AI 记录');
    expect(w.find('.settings-title').element.tagName).toBe('STRONG');

    const labelOf = (id: string): string => {
      const control = el<HTMLInputElement>(id);
      const labelledBy = control.getAttribute('aria-labelledby');
      if (labelledBy) return el(labelledBy).textContent ?? '';
      expect(control.labels?.length, id).toBe(1);
      return control.labels?.[0]?.textContent?.trim() ?? '';
    };
    const hintOf = (id: string): string | null => {
      const hint = el(id).getAttribute('aria-describedby');
      return hint ? el(hint).textContent : null;
    };
    const rows: Array<[string, string, string | null, string | null]> = [
      ['settings-api-key', 'OpenAI API Key', 'sk-…', '仅保存在本机应用数据目录。留空则跳过 AI 预处理、汇总与回答功能。'],
      ['settings-base-url', 'API Base URL', null, '默认 OpenAI 官方地址；使用代理或兼容服务时修改，如 https://api.example-proxy.com/v1'],
      ['settings-model', '模型', null, null],
      ['settings-summary-time', '每日汇总时间（HH:MM，汇总前一天）', null, null],
      ['settings-weekly-day', '每周汇总（汇总上周一至周日）', null, null],
      ['settings-weekly-time', '每周汇总（汇总上周一至周日）', null, null],
      ['settings-idle', '空闲阈值（分钟，触发 AI 预处理）', null, null],
      ['settings-poll', '剪贴板轮询间隔（毫秒）', null, null],
      ['settings-markdown-dir', 'Markdown 汇总输出目录', '留空则使用 文档/Shiye/daily', null],
      ['settings-hotkey', '全局快捷键', 'CommandOrControl+Alt+Space', '修改后立即生效；格式如 ctrl+alt+space、ctrl+shift+f。'],
      ['settings-prompt', '每日汇总提示词模板', null, '占位符：{date}（日期）、{entries}（条目列表）。'],
      ['settings-weekly-prompt', '每周汇总提示词模板', null, '占位符：{week}（周标识，如 2026-W32）、{range}（日期范围）、{entries}（条目列表）。'],
      ['settings-ai-answer', 'AI 回答（搜索时基于结果回答）', null, null],
      ['settings-autostart', '开机自启', null, null],
      ['settings-dedup', '排重方式', null, '当日排重：同一天内相同内容只记录一次，隔天可再次记录；全量排重：相同内容永远只记录一次。'],
      ['settings-theme', '主题', null, null],
      ['settings-window-release', '窗口隐藏后释放内存（分钟，0 = 从不）', null, '约 190 MB 常驻'],
      ['settings-secret-private-key', '私钥（PEM）', null, null],
      ['settings-secret-jwt', 'JSON Web Token', null, null],
      ['settings-secret-token', '常见令牌（sk-、ghp_ 等）', null, null],
      ['settings-secret-card', '银行卡号', null, null],
      ['settings-secret-custom', '自定义规则', null, null],
      ['settings-secret-patterns', '自定义规则（每行一条正则表达式）', null, 'RE2 语法，在文本任意位置匹配即跳过，如 (?i)password\\s*[:=]；空行忽略。'],
      ['settings-image-budget', '图片文件空间上限', null, '超出时先移除最早的图片文件，条目与识别文字保留。'],
      ['settings-image-budget-unit', '图片文件空间上限', null, null],
      ['settings-image-age', '图片保留天数（0 = 不限）', null, '删除 90 天前的图片文件，条目与识别文字保留'],
      ['settings-entry-age', '条目保留天数（0 = 永久保留）', null, '删除 365 天前的条目（已固定的除外）'],
      ['settings-sync-folder', '同步文件夹', null, '留空则不同步'],
      ['settings-device-name', '本设备名称', '留空则使用主机名', null],
      ['settings-report-device', '定时汇总由哪台设备生成', null, null],
      ['settings-sync-passphrase', '同步口令', null, '组里的每台设备使用同一口令，至少 8 个字符；口令本身不保存。'],
    ];
    for (const [id, label, placeholder, hint] of rows) {
      expect(labelOf(id), id).toBe(label);
      expect(el(id).getAttribute('placeholder'), id).toBe(placeholder);
      expect(hintOf(id), id).toBe(hint);
    }
    // Every control of the form is one of the rows above.
    expect(Object.keys(formValues()).sort()).toEqual(rows.map(([id]) => id.replace(/^settings-/, '')).sort());

    expect(el('settings-api-key').getAttribute('type')).toBe('password');
    expect(el('settings-summary-time').getAttribute('type')).toBe('time');
    expect(el('settings-weekly-time').getAttribute('type')).toBe('time');
    expect([el('settings-idle'), el('settings-poll')].map((i) => [i.getAttribute('type'), i.getAttribute('min'), i.getAttribute('max')])).toEqual([
      ['number', '1', null],
      ['number', '200', '5000'],
    ]);
    expect(w.find('[role="group"]').attributes('aria-labelledby')).toBe('settings-switches-label');
    expect(el('settings-switches-label').textContent).toBe('开关');

    const options = (id: string) =>
      Array.from(el<HTMLSelectElement>(id).options).map((o) => `${o.value}:${o.text}`);
    expect(options('settings-weekly-day')).toEqual(['1:周一', '2:周二', '3:周三', '4:周四', '5:周五', '6:周六', '7:周日']);
    expect(options('settings-dedup')).toEqual(['day:当日排重', 'all:全量排重']);
    expect(options('settings-theme')).toEqual(['dark:暗色', 'light:亮色', 'system:跟随系统']);

    // The four short fields share one row.
    expect(w.findAll('.field-row input, .field-row select').map((c) => c.attributes('id'))).toEqual([
      'settings-summary-time',
      'settings-weekly-day',
      'settings-weekly-time',
      'settings-idle',
      'settings-poll',
    ]);

    expect(saveButton(w).text()).toBe('保存设置');
    await flush();
    expect(w.find('.save-hint').text()).toBe('数据库与设置文件位于 ' + FAKE_DATA_DIR);

    await w.find('.settings-back').trigger('click');
    expect(state.view).toBe('browse');
  });
});

describe('settings view: releasing the hidden window', () => {
  it.each([
    [0, true, '约 190 MB 常驻'],
    [1, true, '约 25 MB'],
    [3, true, '约 25 MB'],
    [1440, true, '约 25 MB'],
    [1441, false, '窗口释放时间应为 0（从不）至 1440 分钟'],
    [-1, false, '窗口释放时间应为 0（从不）至 1440 分钟'],
    [2.5, false, '窗口释放时间应为 0（从不）至 1440 分钟'],
    [null, false, '窗口释放时间应为 0（从不）至 1440 分钟'],
  ] as const)('%s minutes: accepted %s, hint %s', (minutes, valid, hint) => {
    expect(releaseMinutesValid(minutes)).toBe(valid);
    expect(releaseMemoryHint(minutes)).toBe(hint);
  });

  it('shows what the typed wait costs and saves it as a number', async () => {
    const { w, bridge, state } = await mountPage((b) => settingsStore(b, loadedSettings()));
    await openSettings(state);
    expect(el('settings-window-release').getAttribute('min')).toBe('0');
    expect(el('settings-window-release').getAttribute('max')).toBe('1440');
    const hint = () => w.find('#settings-window-release-hint').text();
    expect(hint()).toBe('约 190 MB 常驻');

    await w.find('#settings-window-release').setValue('5000');
    expect(hint()).toBe('窗口释放时间应为 0（从不）至 1440 分钟');
    await w.find('#settings-window-release').setValue('10');
    expect(hint()).toBe('约 25 MB');
    await saveButton(w).trigger('click');
    await flush();

    expect(sentSettings(bridge)).toEqual([{ ...loadedSettings(), windowReleaseMinutes: 10 }]);
    expect(state.toast).toBe('设置已保存');
  });
});

describe('settings view: the data folder', () => {
  it('names no folder while the shell cannot say where it is', async () => {
    const { w, bridge, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.ops.set('dataDir', () => {
        throw 'unknown window operation';
      });
    });
    await openSettings(state);
    await flush();
    expect(bridge.opCalls('dataDir')).toHaveLength(1);
    expect(w.find('.save-hint').exists()).toBe(false);
    expect(w.find('.save-bar').text()).toBe('保存设置');
  });

  it('asks the shell once, and the about view names the same folder', async () => {
    const { w, bridge, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.ops.set('dataDir', () => '/srv/拾页 data');
    });
    await openSettings(state);
    await flush();
    expect(w.find('.save-hint').text()).toBe('数据库与设置文件位于 /srv/拾页 data');
    bridge.emit('show-about');
    await flush();
    await nextTick();
    expect(w.find('.view-about').text()).toContain('数据目录/srv/拾页 data');
    expect(bridge.opCalls('dataDir')).toHaveLength(1);
  });
});

describe('settings view: how the shortcut reaches the app', () => {
  const shownPath = (w: VueWrapper): string | null =>
    w.find('.hotkey-path').exists() ? w.find('.hotkey-path').text() : null;

  it.each([
    ['the shell names the way', () => FAKE_HOTKEY_PATH, '当前方式：' + FAKE_HOTKEY_PATH],
    ['an older shell does not know the operation', () => {
      throw 'unknown window operation';
    }, null],
    ['a blank answer', () => '  ', null],
  ])('%s', async (_name, answer, shown) => {
    const { w, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.ops.set('hotkeyPath', answer);
    });
    await openSettings(state);
    await flush();
    expect(shownPath(w)).toBe(shown);
  });

  it('asks again after a save, and once more when the desktop portal has had time to bind', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      let answer = '桌面门户（GlobalShortcuts）：绑定中';
      const { w, bridge, state } = await mountPage((b) => {
        settingsStore(b, loadedSettings());
        b.ops.set('hotkeyPath', () => answer);
      });
      await openSettings(state);
      await flush();
      expect(shownPath(w)).toBe('当前方式：桌面门户（GlobalShortcuts）：绑定中');

      await saveButton(w).trigger('click');
      await flush();
      expect(state.toast).toBe('设置已保存');
      expect(bridge.opCalls('hotkeyPath')).toHaveLength(2);
      answer = '桌面门户（GlobalShortcuts）：已绑定：CTRL+ALT+space';
      vi.advanceTimersByTime(PORTAL_SETTLE_MS);
      await flush();
      expect(bridge.opCalls('hotkeyPath')).toHaveLength(3);
      expect(shownPath(w)).toBe('当前方式：桌面门户（GlobalShortcuts）：已绑定：CTRL+ALT+space');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('settings view: what the form edits', () => {
  it('shows the start values until the settings load, saves them, then shows the loaded object', async () => {
    let loadFails = true;
    const { w, bridge, state } = await mountPage((b) => {
      const store = settingsStore(b, loadedSettings());
      b.commands.set('get_settings', () => {
        if (loadFails) throw '设置文件损坏';
        return store.current();
      });
    });
    expect(state.settings).toBeNull();
    await openSettings(state);
    expect(formValues()).toEqual(shownFor(START_VALUES));

    loadFails = false;
    await saveButton(w).trigger('click');
    await flush();
    expect(sentSettings(bridge)).toEqual([START_VALUES]);
    expect(state.settings).toEqual(START_VALUES);
    expect(state.toast).toBe('设置已保存');

    // From now on the form edits the shared object.
    await w.find('#settings-model').setValue('gpt-4.1-mini');
    expect(state.settings?.model).toBe('gpt-4.1-mini');
  });

  it('edits the loaded object; unsaved edits are still there after leaving and coming back', async () => {
    const { w, bridge, state, context } = await mountPage((b) => settingsStore(b, loadedSettings()));
    bridge.emit('show-settings');
    await nextTick();
    expect(formValues()).toEqual(shownFor(loadedSettings()));

    await w.find('#settings-model').setValue('gpt-edit');
    await w.find('#settings-autostart').setValue(false);
    await w.find('#settings-theme').setValue('system');
    await w.find('#settings-weekly-day').setValue('7');
    await w.find('#settings-poll').setValue('1200');
    const edited: Settings = {
      ...loadedSettings(),
      model: 'gpt-edit',
      autostart: false,
      theme: 'system',
      weeklySummaryDay: 7,
      pollIntervalMs: 1200,
    };
    expect(state.settings).toEqual(edited);

    await w.find('.settings-back').trigger('click');
    expect(w.find('.view-settings').exists()).toBe(false);
    bridge.emit('show-settings');
    await nextTick();
    expect(formValues()).toEqual(shownFor(edited));
    expect(bridge.commandCalls('save_settings')).toHaveLength(0);

    // Loading the settings anew replaces the object, and with it the unsaved edits.
    await context.frame.reloadSettings();
    await nextTick();
    expect(formValues()).toEqual(shownFor(loadedSettings()));
  });
});

describe('settings view: saving', () => {
  it.each([
    ['light', 'dark', false, 'dark', 'light'],
    ['system (dark system)', 'light', true, 'light', 'dark'],
    ['system (light system)', 'dark', false, 'dark', 'light'],
  ] as const)(
    'theme %s: sends the edited object, reloads, confirms and switches the page at once',
    async (_case, loadedTheme, systemDark, before, after) => {
      const choice = _case.startsWith('system') ? 'system' : _case;
      const { w, bridge, state } = await mountPage((b) => settingsStore(b, loadedSettings(loadedTheme)), systemDark);
      await openSettings(state);
      expect(document.documentElement.getAttribute('data-theme')).toBe(before);

      await w.find('#settings-theme').setValue(choice);
      await w.find('#settings-hotkey').setValue('ctrl+alt+j');
      await w.find('#settings-markdown-dir').setValue('');
      await saveButton(w).trigger('click');
      await flush();

      const expected: Settings = { ...loadedSettings(loadedTheme), theme: choice, hotkey: 'ctrl+alt+j', markdownDir: '' };
      expect(sentSettings(bridge)).toEqual([expected]);
      expect(bridge.commandCalls('get_settings')).toHaveLength(2);
      expect(state.settings).toEqual(expected);
      expect(state.toast).toBe('设置已保存');
      expect(document.documentElement.getAttribute('data-theme')).toBe(after);
      expect(formValues()).toEqual(shownFor(expected));
      expect(saveButton(w).text()).toBe('保存设置');
    },
  );

  it('an emptied idle threshold is sent as null; the failure is shown and the form keeps its values', async () => {
    const { w, bridge, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.commands.set('save_settings', () => {
        throw '空闲阈值必须是数字';
      });
    });
    await openSettings(state);
    await w.find('#settings-model').setValue('gpt-keep');
    await w.find('#settings-idle').setValue('');
    expect(state.settings?.idleThresholdMin).toBeNull();

    await saveButton(w).trigger('click');
    await flush();

    expect(bridge.commandCalls('save_settings')[0]?.argsJson).toContain('"idleThresholdMin":null');
    expect(sentSettings(bridge)).toEqual([{ ...loadedSettings(), model: 'gpt-keep', idleThresholdMin: null }]);
    expect(state.toast).toBe('保存失败：空闲阈值必须是数字');
    expect(bridge.commandCalls('get_settings')).toHaveLength(1);
    expect(formValues()).toMatchObject({ idle: '', model: 'gpt-keep' });
    expect(saveButton(w).text()).toBe('保存设置');
    expect(saveButton(w).attributes('disabled')).toBeUndefined();
  });

  it('shows "保存中…" and stays disabled until the save and the reload have answered', async () => {
    const { w, bridge, state } = await mountPage((b) => settingsStore(b, loadedSettings()));
    await openSettings(state);
    bridge.autoReply = false;

    await saveButton(w).trigger('click');
    expect(saveButton(w).text()).toBe('保存中…');
    expect(saveButton(w).attributes('disabled')).toBeDefined();
    await saveButton(w).trigger('click');
    expect(bridge.commandCalls('save_settings')).toHaveLength(1);

    bridge.answer(bridge.commandCalls('save_settings')[0]!);
    await flush();
    const reload = bridge.commandCalls('get_settings');
    expect(reload).toHaveLength(2);
    expect(saveButton(w).text()).toBe('保存中…');
    expect(state.toast).toBeNull();

    bridge.answer(reload[1]!);
    await flush();
    expect(saveButton(w).text()).toBe('保存设置');
    expect(saveButton(w).attributes('disabled')).toBeUndefined();
    expect(state.toast).toBe('设置已保存');
  });

  it('a saved change whose reload fails is still confirmed and its theme applied', async () => {
    let reloads = 0;
    const { w, state } = await mountPage((b) => {
      const store = settingsStore(b, loadedSettings('dark'));
      b.commands.set('get_settings', () => {
        reloads += 1;
        if (reloads > 1) throw '读取失败';
        return store.current();
      });
    });
    await openSettings(state);
    await w.find('#settings-theme').setValue('light');
    await saveButton(w).trigger('click');
    await flush();
    expect(state.toast).toBe('设置已保存');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(state.settings?.theme).toBe('light');
  });
});

describe('settings view: skipping likely secrets', () => {
  const counts = { 'private-key': 0, jwt: 1, token: 3, card: 0, custom: 12 };
  const shownCounts = (w: VueWrapper): string[] => w.findAll('.secret-count').map((c) => c.text());

  it('shows each detector with its count since start, asked again each time the view opens', async () => {
    let current = { ...counts };
    const { w, bridge, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.commands.set('skipped_secrets', () => current);
    });
    await openSettings(state);
    await flush();
    expect(el('settings-secrets-label').textContent).toBe('跳过疑似密钥');
    expect(w.findAll('.secret-row label').map((l) => l.text())).toEqual([
      '私钥（PEM）',
      'JSON Web Token',
      '常见令牌（sk-、ghp_ 等）',
      '银行卡号',
      '自定义规则',
    ]);
    expect(shownCounts(w)).toEqual(['本次启动已跳过 0 条', '本次启动已跳过 1 条', '本次启动已跳过 3 条', '本次启动已跳过 0 条', '本次启动已跳过 12 条']);

    current = { ...counts, token: 4 };
    state.view = 'browse';
    await nextTick();
    await openSettings(state);
    await flush();
    expect(bridge.commandCalls('skipped_secrets')).toHaveLength(2);
    expect(shownCounts(w)[2]).toBe('本次启动已跳过 4 条');
  });

  it('shows no counts when the core cannot give them', async () => {
    const { w, state } = await mountPage((b) => {
      settingsStore(b, loadedSettings());
      b.commands.set('skipped_secrets', () => {
        throw '未知命令: skipped_secrets';
      });
    });
    await openSettings(state);
    await flush();
    expect(w.findAll('.secret-row')).toHaveLength(5);
    expect(shownCounts(w)).toEqual([]);
    expect(state.toast).toBeNull();
  });

  it('saves the detectors turned off and the patterns typed, one per line', async () => {
    const { w, bridge, state, context } = await mountPage((b) => settingsStore(b, loadedSettings()));
    await openSettings(state);
    await w.find('#settings-secret-card').setValue(true);
    await w.find('#settings-secret-jwt').setValue(false);
    await w.find('#settings-secret-custom').setValue(false);
    const typed = 'sk-[a-z]+\n\n  \n内部项目-\\d{4}\n';
    await w.find('#settings-secret-patterns').setValue(typed);
    // The text area keeps the blank lines being typed; the settings get the patterns.
    const area = () => el<HTMLTextAreaElement>('settings-secret-patterns').value;
    expect(area()).toBe(typed);
    expect(state.settings?.secretPatterns).toEqual(['sk-[a-z]+', '内部项目-\\d{4}']);

    await saveButton(w).trigger('click');
    await flush();
    expect(sentSettings(bridge)).toEqual([
      { ...loadedSettings(), secretDetectorsOff: ['jwt', 'custom'], secretPatterns: ['sk-[a-z]+', '内部项目-\\d{4}'] },
    ]);
    // The reload brings the same patterns back: the text stays as typed.
    await nextTick();
    expect(area()).toBe(typed);
    expect(formValues()).toMatchObject({ 'secret-jwt': false, 'secret-card': true, 'secret-custom': false });

    // Patterns changed elsewhere replace the text.
    bridge.commands.set('get_settings', () => ({ ...loadedSettings(), secretPatterns: ['机密'] }));
    await context.frame.reloadSettings();
    await nextTick();
    expect(area()).toBe('机密');
  });
});

import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick, reactive, ref } from 'vue';
import type { RetentionLimits, RetentionPreview, Settings } from '../src/api/types';
import {
  BUDGET_RANGE_TEXT,
  ENTRY_AGE_RANGE_TEXT,
  IMAGE_AGE_RANGE_TEXT,
  ageHint,
  budgetFromInput,
  budgetToInput,
  budgetUnitFor,
  previewText,
  removalQuestion,
  retentionFieldsOf,
  retentionProblem,
  type RetentionFields,
} from '../src/views/settings/retention';
import { PREVIEW_DELAY_MS, useRetention } from '../src/views/settings/useRetention';
import { flush } from './fakeBridge';
import { mountPage, settle, unmountPage } from './mountPage';

const preview = (entries: number, images: number, bytes: number): RetentionPreview => ({ entries, images, bytes });

describe('retention texts', () => {
  it.each([
    ['nothing', preview(0, 0, 0), '不会删除任何内容'],
    ['entries and images', preview(3, 12, 52_428_800), '保存后将删除 3 条条目、12 张图片（50.0 MB）'],
    ['images only', preview(0, 1, 2048), '保存后将删除 1 张图片（2 KB）'],
    ['entries only', preview(5, 0, 0), '保存后将删除 5 条条目'],
    ['entries that carried pictures', preview(2, 0, 4096), '保存后将删除 2 条条目（4 KB）'],
  ])('%s', (_case, p, text) => {
    expect(previewText(p)).toBe(text);
  });

  it('asks before a removal, naming what goes and that pinned entries stay', () => {
    expect(removalQuestion(preview(3, 12, 52_428_800))).toBe(
      '保存后将删除 3 条条目、12 张图片（50.0 MB），删除后无法恢复。已固定的条目不会删除。确定保存？',
    );
  });

  it.each([
    [0, '图片', '不按时间删除图片'],
    [30, '图片', '删除 30 天前的图片文件，条目与识别文字保留'],
    [0, '条目', '永久保留'],
    [365, '条目', '删除 365 天前的条目（已固定的除外）'],
    [null, '条目', ''],
  ] as const)('age %s for %s → %s', (days, what, text) => {
    expect(ageHint(days, what)).toBe(text);
  });
});

describe('the image budget in MiB or GiB', () => {
  it.each([
    [2048, 'GiB'],
    [1024, 'GiB'],
    [1536, 'MiB'],
    [512, 'MiB'],
    [null, 'MiB'],
  ] as const)('%s MiB reads best in %s', (mib, unit) => {
    expect(budgetUnitFor(mib)).toBe(unit);
  });

  it.each([
    ['2', 'GiB', 2048],
    ['1.5', 'GiB', 1536],
    ['0.3', 'GiB', 307],
    ['300', 'MiB', 300],
    ['300.6', 'MiB', 301],
    ['', 'GiB', null],
    ['  ', 'MiB', null],
    ['abc', 'MiB', null],
  ] as const)('"%s" %s → %s MiB', (raw, unit, mib) => {
    expect(budgetFromInput(raw, unit)).toBe(mib);
  });

  it.each([
    [2048, 'GiB', '2'],
    [1536, 'GiB', '1.5'],
    [1000, 'GiB', '0.977'],
    [1536, 'MiB', '1536'],
    [null, 'GiB', ''],
  ] as const)('%s MiB shows as "%s" in %s', (mib, unit, text) => {
    expect(budgetToInput(mib, unit)).toBe(text);
  });
});

describe('retention limits the core takes', () => {
  const fields = (over: Partial<RetentionFields> = {}): RetentionFields => ({
    imageBudgetMiB: 2048,
    imageMaxAgeDays: 0,
    entryMaxAgeDays: 0,
    ...over,
  });
  it.each([
    ['the defaults', fields(), null],
    ['the smallest budget', fields({ imageBudgetMiB: 16 }), null],
    ['a budget below 16 MiB', fields({ imageBudgetMiB: 15 }), BUDGET_RANGE_TEXT],
    ['a budget above 1 TiB', fields({ imageBudgetMiB: 1024 * 1024 + 1 }), BUDGET_RANGE_TEXT],
    ['an emptied budget', fields({ imageBudgetMiB: null }), BUDGET_RANGE_TEXT],
    ['a hundred years', fields({ imageMaxAgeDays: 36500, entryMaxAgeDays: 36500 }), null],
    ['a negative image age', fields({ imageMaxAgeDays: -1 }), IMAGE_AGE_RANGE_TEXT],
    ['a fractional entry age', fields({ entryMaxAgeDays: 1.5 }), ENTRY_AGE_RANGE_TEXT],
    ['an emptied entry age', fields({ entryMaxAgeDays: null }), ENTRY_AGE_RANGE_TEXT],
  ])('%s', (_case, f, problem) => {
    expect(retentionProblem(f)).toBe(problem);
  });

  it('reads the defaults for keys a settings object lacks', () => {
    expect(retentionFieldsOf({})).toEqual({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    expect(retentionFieldsOf({ imageBudgetMiB: null, entryMaxAgeDays: 7 })).toEqual({ imageBudgetMiB: null, imageMaxAgeDays: 0, entryMaxAgeDays: 7 });
  });
});

/** The composable on a settings object, with a core whose previews are answered by hand. */
function retentionOver(start: Partial<RetentionLimits> = {}) {
  const asked: RetentionLimits[] = [];
  const answers: Array<{ resolve: (p: RetentionPreview) => void; reject: (e: unknown) => void }> = [];
  const questions: string[] = [];
  let confirmAnswer = true;
  const form = ref<Partial<Record<keyof RetentionLimits, number | null>>>(reactive({ ...start }));
  let control!: ReturnType<typeof useRetention>;
  const Host = defineComponent({
    setup() {
      control = useRetention(
        {
          api: {
            previewRetention: (limits) => {
              asked.push(limits);
              return new Promise((resolve, reject) => answers.push({ resolve, reject }));
            },
          },
          confirm: async (question) => {
            questions.push(question);
            return confirmAnswer;
          },
        },
        () => form.value,
      );
      return () => h('div');
    },
  });
  const wrapper = mount(Host);
  return {
    asked,
    answers,
    questions,
    form,
    wrapper,
    get control() {
      return control;
    },
    setConfirm(answer: boolean) {
      confirmAnswer = answer;
    },
  };
}

describe('what a retention choice would remove', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks once, a moment after the last edit, and shows the answer', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    expect(r.control.unit.value).toBe('GiB');
    r.control.setBudget('1');
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS - 100);
    r.form.value.entryMaxAgeDays = 30;
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS - 1);
    expect(r.asked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(r.asked).toEqual([{ imageBudgetMiB: 1024, imageMaxAgeDays: 0, entryMaxAgeDays: 30 }]);
    r.answers[0]!.resolve(preview(4, 2, 3 * 1024 * 1024));
    await flush();
    expect(r.control.line.value).toEqual({ text: '保存后将删除 4 条条目、2 张图片（3.0 MB）', problem: false });
  });

  it('shows only the latest answer when an earlier one comes late, and a failure as such', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048 });
    r.form.value.imageMaxAgeDays = 10;
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    r.form.value.imageMaxAgeDays = 5;
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked.map((l) => l.imageMaxAgeDays)).toEqual([10, 5]);
    r.answers[1]!.resolve(preview(0, 9, 9000));
    r.answers[0]!.resolve(preview(0, 1, 10));
    await flush();
    expect(r.control.line.value?.text).toBe('保存后将删除 9 张图片（9 KB）');

    r.form.value.imageMaxAgeDays = 1;
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    r.answers[2]!.reject('数据库已锁定');
    await flush();
    expect(r.control.line.value).toEqual({ text: '无法预估将删除的内容：数据库已锁定', problem: true });
  });

  it('names a value the core refuses instead of asking, and says nothing once the values are back', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    r.control.setUnit('MiB');
    r.control.setBudget('8');
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked).toEqual([]);
    expect(r.control.line.value).toEqual({ text: BUDGET_RANGE_TEXT, problem: true });
    r.control.setBudget('2048');
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked).toEqual([]);
    expect(r.control.line.value).toBeNull();
  });

  it('starts afresh with a new settings object, and stops asking once unmounted', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048 });
    r.form.value.entryMaxAgeDays = 30;
    await nextTick();
    // The settings are read again (after a save) with the new value: nothing is pending.
    r.form.value = reactive({ imageBudgetMiB: 512, imageMaxAgeDays: 0, entryMaxAgeDays: 30 });
    await nextTick();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked).toEqual([]);
    expect(r.control.unit.value).toBe('MiB');
    expect(await r.control.confirmSave()).toBe(true);

    r.form.value.entryMaxAgeDays = 7;
    await nextTick();
    r.wrapper.unmount();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked).toEqual([]);
  });

  it.each([
    ['nothing would go', preview(0, 0, 0), true, [], true],
    ['a removal, confirmed', preview(2, 1, 1024), true, ['保存后将删除 2 条条目、1 张图片（1 KB），删除后无法恢复。已固定的条目不会删除。确定保存？'], true],
    ['a removal, declined', preview(2, 0, 0), false, ['保存后将删除 2 条条目，删除后无法恢复。已固定的条目不会删除。确定保存？'], false],
  ] as const)('saving when %s', async (_case, p, confirmed, questions, goesAhead) => {
    const r = retentionOver({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    r.setConfirm(confirmed);
    r.form.value.entryMaxAgeDays = 30;
    await nextTick();
    const saving = r.control.confirmSave();
    // The save asks at once, for the values as they are, not waiting for the pause.
    expect(r.asked).toEqual([{ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 30 }]);
    r.answers[0]!.resolve(p);
    expect(await saving).toBe(goesAhead);
    expect(r.questions).toEqual(questions);
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(r.asked).toHaveLength(1);
  });

  it('after a save the saved limits are the ones to compare with', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    r.form.value.entryMaxAgeDays = 30;
    await nextTick();
    r.control.saved();
    expect(r.control.line.value).toBeNull();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    expect(await r.control.confirmSave()).toBe(true);
    expect(r.asked).toEqual([]);
  });

  it('saving asks nothing when the limits are as loaded, and asks plainly when the preview fails', async () => {
    const r = retentionOver({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 });
    expect(await r.control.confirmSave()).toBe(true);
    expect(r.asked).toEqual([]);

    r.form.value.imageMaxAgeDays = 3;
    await nextTick();
    r.setConfirm(false);
    const saving = r.control.confirmSave();
    r.answers[0]!.reject('未知命令: preview_retention');
    expect(await saving).toBe(false);
    expect(r.questions).toEqual(['无法预估保存后将删除的内容（未知命令: preview_retention）。仍要保存？']);
  });
});

describe('settings view: 保留', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  });
  afterEach(() => {
    unmountPage();
    vi.useRealTimers();
  });

  async function openSettings(loaded: Partial<Settings>, removes: RetentionPreview) {
    let stored: unknown = { theme: 'light', ...loaded };
    const page = await mountPage((b) => {
      b.commands.set('get_settings', () => stored);
      b.commands.set('save_settings', (args) => {
        stored = args['settings'];
        return null;
      });
      b.commands.set('preview_retention', () => removes);
    });
    page.state.view = 'settings';
    await settle();
    return page;
  }

  it('shows the budget in GiB, previews an edit, and saves only after the removal is confirmed', async () => {
    const { w, bridge, state } = await openSettings({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 }, preview(3, 12, 52_428_800));
    expect((w.find('#settings-image-budget').element as HTMLInputElement).value).toBe('2');
    expect((w.find('#settings-image-budget-unit').element as HTMLSelectElement).value).toBe('GiB');
    expect(w.find('#settings-entry-age-hint').text()).toBe('永久保留');
    expect(w.find('.retention-preview').exists()).toBe(false);

    await w.find('#settings-image-budget').setValue('0.5');
    await w.find('#settings-entry-age').setValue('30');
    expect(state.settings).toMatchObject({ imageBudgetMiB: 512, entryMaxAgeDays: 30 });
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    await settle();
    expect(bridge.commandCalls('preview_retention').map((c) => c.args)).toEqual([
      { imageBudgetMiB: 512, imageMaxAgeDays: 0, entryMaxAgeDays: 30 },
    ]);
    expect(w.find('.retention-preview').text()).toBe('保存后将删除 3 条条目、12 张图片（50.0 MB）');

    await w.find('.settings-save').trigger('click');
    await settle();
    expect(state.confirmation).toBe('保存后将删除 3 条条目、12 张图片（50.0 MB），删除后无法恢复。已固定的条目不会删除。确定保存？');
    expect(bridge.commandCalls('save_settings')).toHaveLength(0);
    expect(w.find('.settings-save').text()).toBe('保存设置');
    await w.find('[data-answer="no"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('save_settings')).toHaveLength(0);
    expect(w.find('.settings-save').text()).toBe('保存设置');

    await w.find('.settings-save').trigger('click');
    await settle();
    await w.find('[data-answer="yes"]').trigger('click');
    await settle();
    expect(bridge.commandCalls('save_settings').map((c) => c.args['settings'])).toEqual([
      expect.objectContaining({ imageBudgetMiB: 512, imageMaxAgeDays: 0, entryMaxAgeDays: 30 }),
    ]);
    expect(state.toast).toBe('设置已保存');
  });

  it('unsaved limits left behind are still compared with the loaded ones when the view opens again', async () => {
    const { w, bridge, state } = await openSettings({ imageBudgetMiB: 2048, imageMaxAgeDays: 0, entryMaxAgeDays: 0 }, preview(5, 0, 0));
    await w.find('#settings-entry-age').setValue('7');
    await w.find('.settings-back').trigger('click');
    await settle();
    state.view = 'settings';
    await settle();
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    await settle();
    expect(w.find('.retention-preview').text()).toBe('保存后将删除 5 条条目');
    await w.find('.settings-save').trigger('click');
    await settle();
    expect(state.confirmation).toBe('保存后将删除 5 条条目，删除后无法恢复。已固定的条目不会删除。确定保存？');
    expect(bridge.commandCalls('save_settings')).toHaveLength(0);
  });

  it('a core without the keys shows their defaults; other changes save without a question', async () => {
    const { w, bridge, state } = await openSettings({}, preview(0, 0, 0));
    expect((w.find('#settings-image-budget').element as HTMLInputElement).value).toBe('2');
    expect((w.find('#settings-image-age').element as HTMLInputElement).value).toBe('0');
    await w.find('#settings-model').setValue('gpt-4.1');
    await w.find('.settings-save').trigger('click');
    await settle();
    expect(state.confirmation).toBeNull();
    expect(bridge.commandCalls('preview_retention')).toHaveLength(0);
    expect(bridge.commandCalls('save_settings')).toHaveLength(1);

    // Switching the unit keeps the value; typing goes in the chosen unit.
    await w.find('#settings-image-budget-unit').setValue('MiB');
    expect((w.find('#settings-image-budget').element as HTMLInputElement).value).toBe('2048');
    await w.find('#settings-image-budget').setValue('4096');
    expect(state.settings?.imageBudgetMiB).toBe(4096);
    vi.advanceTimersByTime(PREVIEW_DELAY_MS);
    await settle();
    expect(w.find('.retention-preview').text()).toBe('不会删除任何内容');
  });
});

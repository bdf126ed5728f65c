import { afterEach, describe, expect, it } from 'vitest';
import type { CaptureStatus } from '../src/api/types';
import {
  PAUSE_CHOICES,
  captureStatusFrom,
  createCapturePause,
  pauseDetail,
} from '../src/views/common/capturePause';
import { flush } from './fakeBridge';
import { mountPage, unmountPage } from './mountPage';

afterEach(unmountPage);

const running: CaptureStatus = { paused: false, until: null, untilResume: false };
const timed: CaptureStatus = { paused: true, until: '2026-12-13 15:30:00', untilResume: false };
const forever: CaptureStatus = { paused: true, until: null, untilResume: true };

describe('capture pause logic', () => {
  it('reads payloads and words the pause', () => {
    const cases: Array<[string, unknown, CaptureStatus | null, string]> = [
      ['running', running, running, '正在记录剪贴板'],
      ['timed', timed, timed, '已暂停记录剪贴板，至 2026-12-13 15:30'],
      ['until resumed', forever, forever, '已暂停记录剪贴板，直到恢复'],
      ['not an object', 'paused', null, '正在记录剪贴板'],
      ['no paused flag', { until: null }, null, '正在记录剪贴板'],
      ['odd until', { paused: true, until: 5 }, { paused: true, until: null, untilResume: false }, '已暂停记录剪贴板'],
    ];
    for (const [name, payload, status, detail] of cases) {
      expect(captureStatusFrom(payload), name).toEqual(status);
      expect(pauseDetail(captureStatusFrom(payload)), name).toBe(detail);
    }
    expect(PAUSE_CHOICES.map((c) => [c.label, c.minutes])).toEqual([
      ['15 分钟', 15],
      ['1 小时', 60],
      ['直到恢复', null],
    ]);
  });

  it('keeps the newest of an event and a slow first answer', async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    let answerFirst: (s: CaptureStatus) => void = () => undefined;
    const state: { capture: CaptureStatus | null } = { capture: null };
    const toasts: string[] = [];
    const control = createCapturePause({
      state,
      api: {
        captureStatus: () => new Promise((resolve) => (answerFirst = resolve)),
        pauseCapture: (minutes) =>
          minutes === 0 ? Promise.reject('暂停时长应为 1 至 10080 分钟') : Promise.resolve(timed),
        resumeCapture: () => Promise.resolve(running),
      },
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      toast: (message) => toasts.push(message),
    });
    const release = control.start();
    handlers.get('capture-status')?.(forever);
    answerFirst(running);
    await flush();
    expect(state.capture).toEqual(forever);

    await control.resume();
    expect(state.capture).toEqual(running);
    await control.pause({ label: 'odd', minutes: 0 });
    expect(toasts).toEqual(['暂停失败：暂停时长应为 1 至 10080 分钟']);
    expect(state.capture).toEqual(running);
    release();
    expect(handlers.size).toBe(0);
  });
});

describe('pause controls on the page', () => {
  it('shows the badge while paused and resumes from the header', async () => {
    const { w, bridge } = await mountPage((b) => {
      b.commands.set('capture_status', () => running);
      b.commands.set('resume_capture', () => running);
    });
    expect(w.find('.capture-badge').exists()).toBe(false);

    // The tray paused: the event alone updates the header.
    bridge.emit('capture-status', timed);
    await flush();
    expect(w.find('.capture-badge').text()).toBe('已暂停');
    expect(w.find('.capture-paused').attributes('title')).toBe('已暂停记录剪贴板，至 2026-12-13 15:30');

    await w.find('header [data-action="resume-capture"]').trigger('click');
    await flush();
    expect(bridge.calls.filter((c) => c.name === 'resume_capture')).toHaveLength(1);
    expect(w.find('.capture-badge').exists()).toBe(false);
  });

  it('pauses from the settings view with each duration', async () => {
    const { w, bridge, state } = await mountPage((b) => {
      b.commands.set('capture_status', () => forever);
      b.commands.set('pause_capture', (args) => (args['untilResume'] === true ? forever : timed));
      b.commands.set('resume_capture', () => running);
    });
    expect(w.find('.capture-badge').text()).toBe('已暂停');
    state.view = 'settings';
    await flush();
    await w.find('.capture-pause [data-action="resume-capture"]').trigger('click');
    await flush();
    const choices = w.findAll('.capture-pause .capture-choice');
    expect(choices.map((b) => b.text())).toEqual(['15 分钟', '1 小时', '直到恢复']);
    for (const choice of choices.map((b) => b.text())) {
      await w.findAll('.capture-pause .capture-choice').find((b) => b.text() === choice)?.trigger('click');
      await flush();
      expect(w.find('.capture-badge').exists()).toBe(true);
      await w.find('.capture-pause [data-action="resume-capture"]').trigger('click');
      await flush();
    }
    expect(bridge.calls.filter((c) => c.name === 'pause_capture').map((c) => c.args)).toEqual([
      { minutes: 15 },
      { minutes: 60 },
      { untilResume: true },
    ]);
  });
});

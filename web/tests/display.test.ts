// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  CATEGORIES,
  cutText,
  scheduleLabel,
  shortTime,
  sourceLabel,
  statusLabel,
  summaryLabel,
  todayText,
  type ReminderSchedule,
  type ReminderStatus,
} from '../src/lib/display';

describe('source label', () => {
  it.each([
    ['clipboard', '剪贴板'],
    ['manual', '灵感'],
    ['summary', '汇总'],
    ['email', 'email'],
    ['', ''],
    ['toString', 'toString'],
  ])('%j → %j', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });
});

describe('cut text', () => {
  const exactly240 = 'x'.repeat(240);
  it.each([
    ['short', 10, 'short'],
    ['abcde', 5, 'abcde'],
    ['abcdef', 5, 'abcde…'],
    ['拾页灵感记录', 4, '拾页灵感…'],
    ['a😀b', 2, 'a😀…'],
    ['', 3, ''],
  ])('cutText(%j, %i) → %j', (text, n, expected) => {
    expect(cutText(text, n)).toBe(expected);
  });

  it('cuts at 240 characters by default', () => {
    expect(cutText(exactly240)).toBe(exactly240);
    expect(cutText(exactly240 + 'y')).toBe(exactly240 + '…');
  });
});

describe('summary label', () => {
  it.each([
    ['2025-W10', '每周汇总 2025-W10'],
    ['2025-W01', '每周汇总 2025-W01'],
    ['2025-03-07', '每日汇总 2025-03-07'],
    ['2025-W1', '每日汇总 2025-W1'],
    ['2025-W100', '每日汇总 2025-W100'],
    ['2025-W10x', '每日汇总 2025-W10x'],
  ])('%j → %j', (key, label) => {
    expect(summaryLabel(key)).toBe(label);
  });
});

describe('schedule label', () => {
  const cases: Array<[ReminderSchedule, string]> = [
    [{ kind: 'daily', timeOfDay: '08:30', weekday: 3, fireDate: '2025-01-01' }, '每天 08:30'],
    [{ kind: 'weekly', timeOfDay: '09:00', weekday: 0 }, '每周日 09:00'],
    [{ kind: 'weekly', timeOfDay: '09:00', weekday: 1 }, '每周一 09:00'],
    [{ kind: 'weekly', timeOfDay: '21:15', weekday: 6 }, '每周六 21:15'],
    [{ kind: 'weekly', timeOfDay: '09:00', weekday: null }, '每周日 09:00'],
    [{ kind: 'weekly', timeOfDay: '09:00' }, '每周日 09:00'],
    [{ kind: 'once', timeOfDay: '07:05', fireDate: '2025-03-07' }, '单次 2025-03-07 07:05'],
    [{ kind: 'once', timeOfDay: '07:05', fireDate: null }, '单次  07:05'],
    [{ kind: 'hourly', timeOfDay: '07:05', fireDate: '2025-03-07' }, '单次 2025-03-07 07:05'],
  ];
  it.each(cases)('%j → %j', (reminder, label) => {
    expect(scheduleLabel(reminder)).toBe(label);
  });
});

describe('status label', () => {
  const cases: Array<[ReminderStatus, string]> = [
    [{ kind: 'once', enabled: true, lastFiredAt: null }, '待触发'],
    [{ kind: 'daily', enabled: true, lastFiredAt: '2025-03-07 08:00:00' }, '待触发'],
    [{ kind: 'daily', enabled: false, lastFiredAt: null }, '已停用'],
    [{ kind: 'weekly', enabled: false, lastFiredAt: '2025-03-07 08:00:00' }, '已停用'],
    [{ kind: 'once', enabled: false, lastFiredAt: '2025-03-07 08:00:00' }, '已完成'],
    [{ kind: 'once', enabled: false, lastFiredAt: null }, '已错过'],
    [{ kind: 'once', enabled: false }, '已错过'],
  ];
  it.each(cases)('%j → %j', (reminder, label) => {
    expect(statusLabel(reminder)).toBe(label);
  });
});

describe('today text, short time, categories', () => {
  it.each([
    [new Date(2025, 2, 7, 23, 59), '2025-03-07'],
    [new Date(2024, 11, 31, 0, 0), '2024-12-31'],
    [new Date(987, 0, 1, 12, 0), '0987-01-01'],
  ])('today text of %s is %j (local date)', (date, text) => {
    expect(todayText(date)).toBe(text);
  });

  it.each([
    ['2025-03-07 09:05:00', '2025-03-07 09:05'],
    ['2025-03-07 09:05', '2025-03-07 09:05'],
    ['2025-03-07', '2025-03-07'],
  ])('short time of %j is %j', (time, short) => {
    expect(shortTime(time)).toBe(short);
  });

  it('lists the six categories in order', () => {
    expect(CATEGORIES).toEqual(['灵感', '代码', '文章', '链接', '待办', '其他']);
  });
});

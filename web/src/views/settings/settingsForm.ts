// What the settings form edits and the fixed choices it offers. Plain data, no framework.

import type { Settings } from '../../api/types';
import { RETENTION_DEFAULTS } from './retention';

type NumberKey =
  | 'idleThresholdMin'
  | 'pollIntervalMs'
  | 'weeklySummaryDay'
  | 'windowReleaseMinutes'
  | 'imageBudgetMiB'
  | 'imageMaxAgeDays'
  | 'entryMaxAgeDays';

/**
 * The settings as the form holds them: a number field the user empties holds null. The core
 * answers such a value with its own validation message, so the form sends it as it is.
 */
export type EditableSettings = Omit<Settings, NumberKey> & { [K in NumberKey]: number | null };

/** The values shown while the settings have not been loaded yet. */
export function startSettings(): Settings {
  return {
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
    ...RETENTION_DEFAULTS,
  };
}

/** The value of a number field: null when it is empty (or holds no number), else the number. */
export function numberFromInput(raw: string): number | null {
  if (raw.trim() === '') return null;
  const value = Number(raw);
  return Number.isFinite(value) ? value : null;
}

/** The text a number field shows for a value; null shows an empty field. */
export function numberToInput(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

/** The longest wait before the hidden window's process ends: a day, as the core accepts. */
export const MAX_RELEASE_MINUTES = 1440;

/** The core's own words for a release wait it refuses. */
export const RELEASE_MINUTES_RANGE = '窗口释放时间应为 0（从不）至 1440 分钟';

/** Whether the core takes `value` as windowReleaseMinutes: a whole number from 0 to 1440. */
export function releaseMinutesValid(value: number | null): boolean {
  return value !== null && Number.isInteger(value) && value >= 0 && value <= MAX_RELEASE_MINUTES;
}

/**
 * What the release wait costs in memory once the window is hidden: 0 keeps the window's process
 * and its web engine; any other wait ends it and leaves the tray alone. A value the core would
 * refuse names the range instead, before the person saves.
 */
export function releaseMemoryHint(value: number | null): string {
  if (!releaseMinutesValid(value)) return RELEASE_MINUTES_RANGE;
  return value === 0 ? '约 190 MB 常驻' : '约 25 MB';
}

export interface Choice<T> {
  value: T;
  label: string;
}

/** Days of the weekly summary, Monday first as the core counts them (1–7). */
export const WEEKDAY_CHOICES: readonly Choice<number>[] = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'].map(
  (label, index) => ({ value: index + 1, label }),
);

export const DEDUP_CHOICES: readonly Choice<string>[] = [
  { value: 'day', label: '当日排重' },
  { value: 'all', label: '全量排重' },
];

export const THEME_CHOICES: readonly Choice<string>[] = [
  { value: 'dark', label: '暗色' },
  { value: 'light', label: '亮色' },
  { value: 'system', label: '跟随系统' },
];

/** An address of the kind a compatible proxy service hands out, named in the base-URL hint. */
export const PROXY_EXAMPLE_URL = 'https://api.example-proxy.com/v1';

/** The daily reports' default folder, named the same way on every system. */
export const MARKDOWN_DIR_PLACEHOLDER = '留空则使用 文档/Shiye/daily';

/** Where the database and settings file are: the data folder the shell names. */
export function dataFilesHint(dataDir: string): string {
  return '数据库与设置文件位于 ' + dataDir;
}

// Display rules shared by the views. Plain functions, no framework.

const SOURCE_LABELS: Readonly<Record<string, string>> = {
  clipboard: '剪贴板',
  manual: '灵感',
  summary: '汇总',
  image: '图片',
};

/** The label of an entry's source; an unknown source is shown as it is. */
export function sourceLabel(source: string): string {
  return Object.prototype.hasOwnProperty.call(SOURCE_LABELS, source) ? SOURCE_LABELS[source]! : source;
}

/** The text itself when it has at most n characters, else its first n characters and "…". */
export function cutText(text: string, n: number = 240): string {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join('') + '…';
}

const WEEK_KEY = /-W[0-9]{2}$/;

/** "每周汇总 2025-W10" for a week key, "每日汇总 2025-03-07" for a date. */
export function summaryLabel(key: string): string {
  return (WEEK_KEY.test(key) ? '每周汇总 ' : '每日汇总 ') + key;
}

export const WEEKDAY_NAMES: readonly string[] = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];

export interface ReminderSchedule {
  kind: string;
  timeOfDay: string;
  weekday?: number | null;
  fireDate?: string | null;
}

/** When a reminder fires, in words: "每天 08:00", "每周一 08:00", "单次 2025-03-07 08:00". */
export function scheduleLabel(reminder: ReminderSchedule): string {
  switch (reminder.kind) {
    case 'daily':
      return '每天 ' + reminder.timeOfDay;
    case 'weekly':
      return '每' + (WEEKDAY_NAMES[reminder.weekday ?? 0] ?? '') + ' ' + reminder.timeOfDay;
    default:
      return '单次 ' + (reminder.fireDate ?? '') + ' ' + reminder.timeOfDay;
  }
}

export interface ReminderStatus {
  kind: string;
  enabled: boolean;
  lastFiredAt?: string | null;
}

/** "待触发", "已停用", "已完成" (a one-off that fired) or "已错过". */
export function statusLabel(reminder: ReminderStatus): string {
  if (reminder.enabled) return '待触发';
  if (reminder.kind !== 'once') return '已停用';
  return reminder.lastFiredAt != null ? '已完成' : '已错过';
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** Today's local date as "YYYY-MM-DD". */
export function todayText(now: Date = new Date()): string {
  return `${String(now.getFullYear()).padStart(4, '0')}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`;
}

/** The fixed categories, in the order they are offered. */
export const CATEGORIES: readonly string[] = ['灵感', '代码', '文章', '链接', '待办', '其他'];

/** Date, hours and minutes of a stored time text ("2025-03-07 09:05:00" → "2025-03-07 09:05"). */
export function shortTime(time: string): string {
  return Array.from(time).slice(0, 16).join('');
}

/** The footer clock: "YYYY-MM-DD HH:MM:SS", local time. */
export function clockText(now: Date = new Date()): string {
  return `${todayText(now)} ${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}:${twoDigits(now.getSeconds())}`;
}

/** True for a week key such as "2025-W10". */
export function isWeekKey(key: string): boolean {
  return WEEK_KEY.test(key);
}

// The "保留" section of the settings: how much room the image files may take, how long images and
// entries are kept, and the words for what a choice would remove. Plain module: no framework.

import type { RetentionLimits, RetentionPreview } from '../../api/types';
import { sizeText } from '../../lib/images';

export const RETENTION_DEFAULTS: Readonly<RetentionLimits> = {
  imageBudgetMiB: 2048,
  imageMaxAgeDays: 0,
  entryMaxAgeDays: 0,
};

/** The limits as the form holds them: a number field the person empties holds null. */
export type RetentionFields = { [K in keyof RetentionLimits]: number | null | undefined };

/** The budget's bounds as the core accepts them, in MiB. */
export const MIN_BUDGET_MIB = 16;
export const MAX_BUDGET_MIB = 1024 * 1024;
/** The longest age limit the core accepts: a hundred years. */
export const MAX_RETENTION_DAYS = 36500;

/** The core's own words for the values it refuses. */
export const BUDGET_RANGE_TEXT = '图片空间上限应为 16 至 1048576 MiB';
export const IMAGE_AGE_RANGE_TEXT = '图片保留天数应为 0（不限）至 36500 天';
export const ENTRY_AGE_RANGE_TEXT = '条目保留天数应为 0（不限）至 36500 天';

export type BudgetUnit = 'MiB' | 'GiB';
export const BUDGET_UNITS: readonly BudgetUnit[] = ['GiB', 'MiB'];

const MIB_PER: Readonly<Record<BudgetUnit, number>> = { MiB: 1, GiB: 1024 };

/**
 * The limits of a settings object; a key it does not have (a core that predates them) reads as
 * its default, so the form shows what the core keeps.
 */
export function retentionFieldsOf(settings: Partial<RetentionFields>): RetentionFields {
  const pick = (key: keyof RetentionLimits) => (settings[key] === undefined ? RETENTION_DEFAULTS[key] : settings[key]);
  return { imageBudgetMiB: pick('imageBudgetMiB'), imageMaxAgeDays: pick('imageMaxAgeDays'), entryMaxAgeDays: pick('entryMaxAgeDays') };
}

/** The unit a budget reads best in: GiB for whole GiB, else MiB. */
export function budgetUnitFor(mib: number | null | undefined): BudgetUnit {
  return typeof mib === 'number' && mib >= 1024 && mib % 1024 === 0 ? 'GiB' : 'MiB';
}

/** The text the budget field shows in a unit: "2" GiB, "1.5" GiB, "300" MiB; empty for none. */
export function budgetToInput(mib: number | null | undefined, unit: BudgetUnit): string {
  if (typeof mib !== 'number' || !Number.isFinite(mib)) return '';
  const value = mib / MIB_PER[unit];
  return String(Math.round(value * 1000) / 1000);
}

/** The budget in whole MiB from what the field holds in a unit; null when it holds no number. */
export function budgetFromInput(raw: string, unit: BudgetUnit): number | null {
  if (raw.trim() === '') return null;
  const value = Number(raw);
  return Number.isFinite(value) ? Math.round(value * MIB_PER[unit]) : null;
}

function wholeIn(value: number | null | undefined, min: number, max: number): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min && value <= max;
}

/** What is wrong with the limits, in the core's words; null when it would take them. */
export function retentionProblem(fields: RetentionFields): string | null {
  if (!wholeIn(fields.imageBudgetMiB, MIN_BUDGET_MIB, MAX_BUDGET_MIB)) return BUDGET_RANGE_TEXT;
  if (!wholeIn(fields.imageMaxAgeDays, 0, MAX_RETENTION_DAYS)) return IMAGE_AGE_RANGE_TEXT;
  if (!wholeIn(fields.entryMaxAgeDays, 0, MAX_RETENTION_DAYS)) return ENTRY_AGE_RANGE_TEXT;
  return null;
}

/** The limits the core can be asked about; null while one of them is not a value it takes. */
export function retentionLimits(fields: RetentionFields): RetentionLimits | null {
  if (retentionProblem(fields) !== null) return null;
  return {
    imageBudgetMiB: fields.imageBudgetMiB as number,
    imageMaxAgeDays: fields.imageMaxAgeDays as number,
    entryMaxAgeDays: fields.entryMaxAgeDays as number,
  };
}

/** Whether two sets of limits are the same values. */
export function sameLimits(a: RetentionFields, b: RetentionFields): boolean {
  return a.imageBudgetMiB === b.imageBudgetMiB && a.imageMaxAgeDays === b.imageMaxAgeDays && a.entryMaxAgeDays === b.entryMaxAgeDays;
}

export function removesSomething(preview: RetentionPreview): boolean {
  return preview.entries > 0 || preview.images > 0;
}

export const NOTHING_REMOVED_TEXT = '不会删除任何内容';

/** What would go, in words: "N 条条目、M 张图片（X MB）"; empty when nothing would. */
function removalText(preview: RetentionPreview): string {
  const parts: string[] = [];
  if (preview.entries > 0) parts.push(`${preview.entries} 条条目`);
  if (preview.images > 0) parts.push(`${preview.images} 张图片`);
  const size = preview.images > 0 || preview.bytes > 0 ? `（${sizeText(preview.bytes)}）` : '';
  return parts.join('、') + size;
}

/** The line under the section: "保存后将删除 …" or "不会删除任何内容". */
export function previewText(preview: RetentionPreview): string {
  return removesSomething(preview) ? `保存后将删除 ${removalText(preview)}` : NOTHING_REMOVED_TEXT;
}

/** The question before a save that removes something. */
export function removalQuestion(preview: RetentionPreview): string {
  return `保存后将删除 ${removalText(preview)}，删除后无法恢复。已固定的条目不会删除。确定保存？`;
}

/** The question when the core could not say what a save would remove. */
export function unknownRemovalQuestion(error: string): string {
  return `无法预估保存后将删除的内容（${error}）。仍要保存？`;
}

/** What an age limit means, beside its field. */
export function ageHint(days: number | null | undefined, what: '图片' | '条目'): string {
  if (typeof days !== 'number' || !Number.isFinite(days)) return '';
  if (days === 0) return what === '图片' ? '不按时间删除图片' : '永久保留';
  return what === '图片' ? `删除 ${days} 天前的图片文件，条目与识别文字保留` : `删除 ${days} 天前的条目（已固定的除外）`;
}

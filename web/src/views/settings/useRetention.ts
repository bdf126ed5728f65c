// The "保留" section's state: the unit the image budget is typed in, what the limits as edited
// would remove (asked of the core a moment after the person stops typing), and the question
// before a save that removes something. The limits are compared with those the form's settings
// object came with, so a save that leaves them alone asks nothing.

import { onUnmounted, ref, watch, type InjectionKey } from 'vue';
import type { Api } from '../../api/client';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';
import {
  budgetFromInput,
  budgetUnitFor,
  previewText,
  removalQuestion,
  removesSomething,
  retentionFieldsOf,
  retentionLimits,
  retentionProblem,
  sameLimits,
  unknownRemovalQuestion,
  type BudgetUnit,
  type RetentionFields,
} from './retention';

export const PREVIEW_DELAY_MS = 400;

/** The line under the section: what a save would remove, or why that is not known. */
export interface RetentionLine {
  text: string;
  /** A value the core would refuse, or a preview that failed. */
  problem: boolean;
}

export interface RetentionDeps extends Pick<ViewDeps, 'confirm'> {
  api: Pick<Api, 'previewRetention'>;
}

/** The settings object the form edits, as far as this section reads and writes it. */
type RetentionForm = { [K in keyof RetentionFields]?: number | null };

// The limits each settings object came with, noted the first time the section sees it: the form
// edits the shared object in place, and its unsaved edits outlive the view, so a view opened
// again must still compare with what was loaded, not with what it finds.
const cameWith = new WeakMap<object, RetentionFields>();

function baselineOf(object: RetentionForm): RetentionFields {
  let fields = cameWith.get(object);
  if (!fields) {
    fields = retentionFieldsOf(object);
    cameWith.set(object, fields);
  }
  return fields;
}

export function useRetention(deps: RetentionDeps, form: () => RetentionForm) {
  const { api } = deps;
  let shownFor: RetentionForm = form();
  let baseline = baselineOf(shownFor);
  const unit = ref<BudgetUnit>(budgetUnitFor(retentionFieldsOf(shownFor).imageBudgetMiB));
  const line = ref<RetentionLine | null>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Previews answer in any order: only the latest one asked is shown.
  let asked = 0;

  function current(): RetentionFields {
    return retentionFieldsOf(form());
  }

  async function runPreview(): Promise<void> {
    timer = undefined;
    const limits = retentionLimits(current());
    if (limits === null) return;
    const mine = ++asked;
    try {
      const preview = await api.previewRetention(limits);
      if (mine === asked) line.value = { text: previewText(preview), problem: false };
    } catch (reason) {
      if (mine === asked) line.value = { text: '无法预估将删除的内容：' + errorText(reason), problem: true };
    }
  }

  function edited(): void {
    clearTimeout(timer);
    timer = undefined;
    asked++;
    const fields = current();
    if (sameLimits(fields, baseline)) {
      line.value = null;
      return;
    }
    const problem = retentionProblem(fields);
    if (problem !== null) {
      line.value = { text: problem, problem: true };
      return;
    }
    timer = setTimeout(() => void runPreview(), PREVIEW_DELAY_MS);
  }

  // A new settings object (loaded, or saved and read again) is the new starting point.
  watch(
    () => [form(), JSON.stringify(current())] as const,
    ([object]) => {
      if (object !== shownFor) {
        shownFor = object;
        baseline = baselineOf(object);
        unit.value = budgetUnitFor(baseline.imageBudgetMiB);
        clearTimeout(timer);
        timer = undefined;
        asked++;
        line.value = null;
        return;
      }
      edited();
    },
  );

  // Edits left unsaved when the view was last open are previewed again.
  edited();

  function setBudget(raw: string): void {
    form().imageBudgetMiB = budgetFromInput(raw, unit.value);
  }

  function setUnit(next: BudgetUnit): void {
    unit.value = next;
  }

  /**
   * Before a save: true when it may go ahead. Limits left as they came ask nothing; otherwise the
   * core says what they would remove, and a removal (or a preview that fails) is asked about.
   * Values the core refuses go ahead, so the save shows the core's own message.
   */
  async function confirmSave(): Promise<boolean> {
    clearTimeout(timer);
    timer = undefined;
    const fields = current();
    const limits = retentionLimits(fields);
    if (sameLimits(fields, baseline) || limits === null) return true;
    const mine = ++asked;
    try {
      const preview = await api.previewRetention(limits);
      if (mine === asked) line.value = { text: previewText(preview), problem: false };
      return removesSomething(preview) ? await deps.confirm(removalQuestion(preview)) : true;
    } catch (reason) {
      return deps.confirm(unknownRemovalQuestion(errorText(reason)));
    }
  }

  /** After a save the limits as saved are the ones to compare with, whether or not a reload follows. */
  function saved(): void {
    baseline = current();
    cameWith.set(form(), baseline);
    clearTimeout(timer);
    timer = undefined;
    asked++;
    line.value = null;
  }

  onUnmounted(() => clearTimeout(timer));

  return { unit, line, setBudget, setUnit, confirmSave, saved };
}

export type Retention = ReturnType<typeof useRetention>;

export const RetentionKey: InjectionKey<Retention> = Symbol('shiye-retention');

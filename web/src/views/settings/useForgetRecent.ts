// "忘记最近…": the last 15 minutes, the last hour or today go from the journal, after a question
// that says how many entries that is. The same question answers the tray's items, which open
// the settings view with the choice pending.

import { ref, watch } from 'vue';
import type { Api } from '../../api/client';
import type { ForgetSpan } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { AppState } from '../../state/appState';
import type { ViewDeps } from '../../state/context';

export interface ForgetChoice {
  /** The tray's event for this choice. */
  event: string;
  label: string;
  /** How the question names the span: "最近 15 分钟内", "今天". */
  span: string;
  args: ForgetSpan;
}

export const FORGET_CHOICES: readonly ForgetChoice[] = [
  { event: 'forget-recent-15m', label: '15 分钟', span: '最近 15 分钟内', args: { minutes: 15 } },
  { event: 'forget-recent-1h', label: '1 小时', span: '最近 1 小时内', args: { minutes: 60 } },
  { event: 'forget-recent-today', label: '今天', span: '今天', args: { today: true } },
];

export const REPORTS_KEEP_TEXT = '已生成的日报、周报中的文字不会改变。';

export function forgetQuestion(choice: ForgetChoice, count: number): string {
  return `将删除${choice.span}的 ${count} 条记录。${REPORTS_KEEP_TEXT}`;
}

export function nothingToForgetText(choice: ForgetChoice): string {
  return `${choice.span}没有记录`;
}

export function choiceForEvent(event: string | null): ForgetChoice | null {
  return FORGET_CHOICES.find((choice) => choice.event === event) ?? null;
}

export interface ForgetDeps extends Pick<ViewDeps, 'toast' | 'confirm'> {
  api: Pick<Api, 'previewForget' | 'forgetRecent'>;
  /** The frame's state: the tray's pending choice. */
  state: Pick<AppState, 'pendingForget'>;
}

export function useForgetRecent(deps: ForgetDeps) {
  const { api, toast, confirm } = deps;
  const busy = ref(false);

  async function forget(choice: ForgetChoice): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      let count: number;
      try {
        count = (await api.previewForget(choice.args)).count;
      } catch (reason) {
        toast('读取记录数失败：' + errorText(reason));
        return;
      }
      if (count === 0) {
        toast(nothingToForgetText(choice));
        return;
      }
      if (!(await confirm(forgetQuestion(choice, count)))) return;
      try {
        const { deleted } = await api.forgetRecent(choice.args);
        // The open views hear of it through "entries-deleted".
        toast(`已删除 ${deleted} 条记录`);
      } catch (reason) {
        toast('删除失败：' + errorText(reason));
      }
    } finally {
      busy.value = false;
    }
  }

  /** Takes up the tray's choice, now or whenever one comes while the view is open. */
  function takePending(): void {
    const choice = choiceForEvent(deps.state.pendingForget);
    deps.state.pendingForget = null;
    if (choice) void forget(choice);
  }

  watch(() => deps.state.pendingForget, takePending, { immediate: true });

  return { busy, forget };
}

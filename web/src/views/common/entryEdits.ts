// What the entry editors (the search view's detail pane, the browse view's editor) do with the
// entry open besides deleting it (entryDeletion.ts): saving its fields as edited and copying its
// text. Failures become toasts. Plain module: no framework here.

import type { Api } from '../../api/client';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';
import type { KeptEntry } from '../../state/keptEntry';

export interface EntryEditDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'updateEntry' | 'copyText'>;
}

/**
 * Saves an entry's fields as edited (`edits`: its id and the fields), then runs `after` (the
 * editor closes, the list is read again).
 */
export async function saveEntryEdits(deps: EntryEditDeps, edits: KeptEntry, after: () => Promise<void>): Promise<void> {
  try {
    await deps.api.updateEntry(edits.id, edits.title, edits.category, edits.tags);
    deps.toast('已保存');
    await after();
  } catch (reason) {
    deps.toast('保存失败：' + errorText(reason));
  }
}

/** Puts the entry's raw text on the clipboard. */
export async function copyEntryText(deps: EntryEditDeps, text: string): Promise<void> {
  try {
    await deps.api.copyText(text);
    deps.toast('已复制到剪贴板');
  } catch (reason) {
    deps.toast('复制失败：' + errorText(reason));
  }
}

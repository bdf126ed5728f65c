// Deleting one entry from its detail pane or editor, and what the open views do when entries
// are deleted anywhere (the page itself, the tray's "忘记最近…", the command-line tool): the
// core announces every delete with "entries-deleted" and the ids that went.

import type { Api } from '../../api/client';
import type { SearchHit } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';

export const DELETE_ENTRY_QUESTION = '删除这条记录？删除后无法恢复。已生成的日报、周报中的文字不会改变。';

/**
 * The ids of an "entries-deleted" payload; null when it does not name them (then any entry on
 * screen may be gone).
 */
export function deletedIds(payload: unknown): Set<number> | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const ids = (payload as Record<string, unknown>)['ids'];
  if (!Array.isArray(ids) || !ids.every((id) => typeof id === 'number')) return null;
  return new Set(ids as number[]);
}

/** Whether the entry with this id is among the deleted ones (always, when they are unknown). */
export function isDeleted(deleted: Set<number> | null, id: number): boolean {
  return deleted === null || deleted.has(id);
}

/** A list of search hits without the deleted entries' hits (reports stay). */
export function withoutDeleted(hits: readonly SearchHit[], deleted: Set<number>): SearchHit[] {
  return hits.filter((hit) => hit.docType !== 'entry' || !deleted.has(Number(hit.docId)));
}

export interface DeleteDeps extends Pick<ViewDeps, 'toast' | 'confirm'> {
  api: Pick<Api, 'deleteEntries'>;
}

/** Asks, then deletes the entry; true when it went. */
export async function confirmAndDelete(deps: DeleteDeps, id: number): Promise<boolean> {
  if (!(await deps.confirm(DELETE_ENTRY_QUESTION))) return false;
  try {
    await deps.api.deleteEntries([id]);
    deps.toast('已删除');
    return true;
  } catch (reason) {
    deps.toast('删除失败：' + errorText(reason));
    return false;
  }
}

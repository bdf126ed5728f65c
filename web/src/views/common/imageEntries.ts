// What the entry views do for image entries and pins: the core's "image-status" event (a copied
// image has been read, or its reading failed), putting the original picture back on the
// clipboard, and pinning an entry so that retention never removes it. Plain module: no
// framework here.

import type { Api } from '../../api/client';
import type { EntryRow, OcrStatus } from '../../api/types';
import { tagsText } from '../../lib/entries';
import { errorText } from '../../lib/errors';
import type { ViewDeps } from '../../state/context';

export const IMAGE_STATUS_EVENT = 'image-status';

const OCR_STATUSES: readonly OcrStatus[] = ['waiting', 'reading', 'read', 'none', 'failed'];

export interface ImageStatus {
  id: number;
  ocrStatus: OcrStatus;
}

/** The entry and its new status from an "image-status" payload; null when it names neither. */
export function imageStatusOf(payload: unknown): ImageStatus | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const id = record['id'];
  const status = record['ocrStatus'];
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) return null;
  if (typeof status !== 'string' || !(OCR_STATUSES as readonly string[]).includes(status)) return null;
  return { id, ocrStatus: status as OcrStatus };
}

export interface ImageCopyDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'copyImage'>;
}

/** Puts the entry's original picture on the clipboard. */
export async function copyEntryImage(deps: ImageCopyDeps, id: number): Promise<void> {
  try {
    await deps.api.copyImage(id);
    deps.toast('已复制图片');
  } catch (reason) {
    deps.toast('复制失败：' + errorText(reason));
  }
}

export interface PinDeps extends Pick<ViewDeps, 'toast'> {
  api: Pick<Api, 'updateEntry'>;
}

/**
 * Pins an unpinned entry or unpins a pinned one. The entry's stored title, category and tags go
 * with it unchanged, so edits not yet saved in the editor stay unsaved. Resolves with the new
 * state, or null when the core refused (the toast says why).
 */
export async function togglePin(deps: PinDeps, entry: EntryRow): Promise<boolean | null> {
  const pinned = entry.pinned !== true;
  try {
    await deps.api.updateEntry(entry.id, entry.title ?? '', entry.category ?? '', tagsText(entry.tags), pinned);
    deps.toast(pinned ? '已固定，保留设置不会删除这条记录' : '已取消固定');
    return pinned;
  } catch (reason) {
    deps.toast((pinned ? '固定失败：' : '取消固定失败：') + errorText(reason));
    return null;
  }
}

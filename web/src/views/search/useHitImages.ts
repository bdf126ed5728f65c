// The pictures of the image entries among the search results. A hit brings its entry's picture
// along; one that does not (a core that sends only the entry's id) has it asked of the core once
// ("get_image"), kept by entry id. The core's "image-status" event reads the entry again, and
// with it the hit's recognised text and its status.

import { onUnmounted, reactive, watch, type InjectionKey } from 'vue';
import type { Api } from '../../api/client';
import type { EntryImage, EntryRow, SearchHit } from '../../api/types';
import { isImageSource } from '../../lib/images';
import type { ViewDeps } from '../../state/context';
import { IMAGE_STATUS_EVENT, imageStatusOf } from '../common/imageEntries';

export interface HitImagesDeps extends Pick<ViewDeps, 'listen'> {
  api: Pick<Api, 'getImage' | 'getEntry'>;
  /** The results on screen (read anew on every change). */
  hits(): readonly SearchHit[];
  /** Whether the entry is on screen (among the results or open in the detail pane). */
  shows(id: number): boolean;
  /** An entry on screen was read anew: the view puts it wherever it shows it. */
  refreshed(row: EntryRow): void;
}

/** The entry an image hit stands for; null for any other hit. */
export function imageHitId(hit: SearchHit): number | null {
  if (hit.docType !== 'entry' || !isImageSource(hit.source)) return null;
  const id = Number(hit.docId);
  return Number.isSafeInteger(id) && id >= 0 ? id : null;
}

export function useHitImages(deps: HitImagesDeps) {
  const { api } = deps;
  /** By entry id: the picture, or null when the core could not give it. */
  const images = reactive(new Map<number, EntryImage | null>());
  const asked = new Set<number>();
  // Pictures whose file did not load, asked again once: retention may have taken them meanwhile.
  const rechecked = reactive(new Set<number>());

  async function fetchImage(id: number): Promise<void> {
    asked.add(id);
    try {
      images.set(id, await api.getImage(id));
    } catch {
      // no picture to show: the hit is listed with its text alone
      images.set(id, null);
    }
  }

  function askMissing(hits: readonly SearchHit[]): void {
    for (const hit of hits) {
      const id = imageHitId(hit);
      if (id !== null && !hit.image && !asked.has(id)) void fetchImage(id);
    }
  }

  async function statusChanged(payload: unknown): Promise<void> {
    const status = imageStatusOf(payload);
    if (status === null || !deps.shows(status.id)) return;
    let row: EntryRow;
    try {
      row = await api.getEntry(status.id);
    } catch {
      return;
    }
    if (row.image) images.set(row.id, row.image);
    deps.refreshed(row);
  }

  watch(() => deps.hits(), askMissing, { immediate: true });
  const release = deps.listen(IMAGE_STATUS_EVENT, (payload) => void statusChanged(payload));
  onUnmounted(release);

  /** A hit's file did not load: the core is asked once more what became of its picture. */
  function recheck(hit: SearchHit): void {
    const id = imageHitId(hit);
    if (id === null || rechecked.has(id)) return;
    rechecked.add(id);
    void fetchImage(id);
  }

  /** The picture of a hit; null for a text hit, or while it is being asked for. */
  function imageOf(hit: SearchHit): EntryImage | null {
    const id = imageHitId(hit);
    if (id === null) return null;
    // Asked again after its file failed to load: the core's newer answer wins over the hit's.
    if (rechecked.has(id) && images.get(id)) return images.get(id)!;
    return hit.image ?? images.get(id) ?? null;
  }

  return { imageOf, recheck, statusChanged };
}

export type HitImages = ReturnType<typeof useHitImages>;

export const HitImagesKey: InjectionKey<HitImages> = Symbol('shiye-hit-images');

// The browse view's entry editor: the entry open in the main pane with its title, category and
// tags as edited, saving, copying (its text, or an image entry's picture), pinning and deleting
// it, and its share of the kept page.
// Plain module: no framework here.

import type { Api } from '../../api/client';
import type { EntryRow } from '../../api/types';
import { tagsText } from '../../lib/entries';
import type { ViewDeps } from '../../state/context';
import type { KeptEntry } from '../../state/keptEntry';
import { confirmAndDelete, isDeleted } from '../common/entryDeletion';
import { copyEntryText, saveEntryEdits } from '../common/entryEdits';
import { copyEntryImage, togglePin } from '../common/imageEntries';
import type { BrowseState } from './browseState';

export interface EntryEditorDeps extends Pick<ViewDeps, 'toast' | 'confirm'> {
  api: Pick<Api, 'getEntry' | 'updateEntry' | 'copyText' | 'copyImage' | 'deleteEntries'>;
  state: Pick<BrowseState, 'node' | 'selectedEntry' | 'editTitle' | 'editCategory' | 'editTags' | 'entries'>;
  /** After a save: what the pane showed under the editor is read again. */
  reread(): Promise<void>;
  /** After the entry was deleted here. */
  deleted(ids: Set<number>): Promise<void>;
}

export function createEntryEditor(deps: EntryEditorDeps) {
  const { api, state } = deps;

  function select(entry: EntryRow): void {
    state.selectedEntry = entry;
    state.editTitle = entry.title ?? '';
    state.editCategory = entry.category ?? '';
    state.editTags = tagsText(entry.tags);
  }

  function close(): void {
    state.selectedEntry = null;
  }

  async function save(): Promise<void> {
    const edits = kept();
    if (!edits) return;
    await saveEntryEdits(deps, edits, async () => {
      state.selectedEntry = null;
      await deps.reread();
    });
  }

  async function copy(): Promise<void> {
    if (!state.selectedEntry) return;
    await copyEntryText(deps, state.selectedEntry.rawContent);
  }

  async function copyImage(): Promise<void> {
    if (!state.selectedEntry) return;
    await copyEntryImage(deps, state.selectedEntry.id);
  }

  /** Pins or unpins the open entry; its row in the list shows the mark at once. */
  async function pin(): Promise<void> {
    const entry = state.selectedEntry;
    if (!entry) return;
    const pinned = await togglePin(deps, entry);
    if (pinned === null) return;
    entry.pinned = pinned;
    for (const row of state.entries) if (row.id === entry.id) row.pinned = pinned;
  }

  /** The open entry as read anew (its picture was read, say); the fields keep their edits. */
  function refreshed(row: EntryRow): void {
    if (state.selectedEntry && state.selectedEntry.id === row.id) state.selectedEntry = row;
  }

  async function remove(): Promise<void> {
    const entry = state.selectedEntry;
    if (!entry) return;
    if (await confirmAndDelete(deps, entry.id)) await deps.deleted(new Set([entry.id]));
  }

  /** Closes the editor when its entry is among the deleted ones. */
  function dropDeleted(deleted: Set<number> | null): void {
    if (state.selectedEntry && isDeleted(deleted, state.selectedEntry.id)) state.selectedEntry = null;
  }

  /** The entry open, with its fields as edited, for the kept page. */
  function kept(): KeptEntry | null {
    const entry = state.selectedEntry;
    return entry ? { id: entry.id, title: state.editTitle, category: state.editCategory, tags: state.editTags } : null;
  }

  /** The entry open before the release, read again, with the fields as they were edited. */
  async function reopen(entry: KeptEntry): Promise<void> {
    const node = state.node;
    try {
      const row = await api.getEntry(entry.id);
      if (state.node !== node || state.selectedEntry) return;
      select(row);
      state.editTitle = entry.title;
      state.editCategory = entry.category;
      state.editTags = entry.tags;
    } catch {
      // deleted meanwhile: the list stays on screen
    }
  }

  return { select, close, save, copy, copyImage, pin, refreshed, remove, dropDeleted, kept, reopen };
}

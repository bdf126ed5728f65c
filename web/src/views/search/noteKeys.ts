/** Ctrl+Enter (Cmd+Enter on a Mac) saves the note; a plain Enter is a line break. */
export function isSaveNoteKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'isComposing'>): boolean {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.isComposing;
}

// How entries are shown and handed on: tags, titles, entries as search hits.

import type { EntryImage, EntryRow, SearchHit } from '../api/types';
import { cutText } from './display';

/** The stored tags (a JSON array text) one by one; anything that is not an array holds none. */
function storedTags(stored: string | null | undefined): string[] {
  if (!stored) return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))) : [];
  } catch {
    return [];
  }
}

/** The stored tags as the editor edits them, "a, b"; anything that is not an array gives "". */
export function tagsText(stored: string | null | undefined): string {
  return storedTags(stored).join(', ');
}

/**
 * The stored tags as a list row shows them, "#a #b". A row without tags shows nothing, so this
 * is "" for an empty array, blank tags and anything that is not an array.
 */
export function tagsLabel(stored: string | null | undefined): string {
  return storedTags(stored)
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '')
    .map((tag) => '#' + tag)
    .join(' ');
}

/**
 * The heading of an entry in a list: its title, else the start of its raw text; an image not
 * yet read (or without text) is headed by its size.
 */
export function entryHeading(entry: EntryRow): string {
  if (entry.title) return entry.title;
  if (entry.rawContent.trim() === '' && entry.image) return imageHeading(entry.image);
  return cutText(entry.rawContent, 40);
}

/** The heading of a search hit: its title, else (an image without text) the picture's size. */
export function hitHeading(hit: SearchHit, image: EntryImage | null): string {
  return hit.title.trim() === '' && image ? imageHeading(image) : hit.title;
}

function imageHeading(image: EntryImage): string {
  return `图片 ${image.width} × ${image.height}`;
}

/** The preview of an entry in a list: the cleaned text, else the raw text. */
export function entryPreview(entry: EntryRow, n: number = 180): string {
  return cutText(entry.cleanContent ? entry.cleanContent : entry.rawContent, n);
}

/** An entry in the form the AI answer takes its sources in. */
export function entryAsHit(entry: EntryRow): SearchHit {
  return {
    docType: 'entry',
    docId: String(entry.id),
    title: entry.title ? entry.title : Array.from(entry.rawContent).slice(0, 40).join(''),
    content: entry.cleanContent ? entry.cleanContent : entry.rawContent,
    category: entry.category ?? '',
    tags: entry.tags ?? '',
    source: entry.source,
    createdAt: entry.createdAt,
    rank: 0,
  };
}

/** A search hit's identity, for stable list keys and for merging lists without duplicates. */
export function hitKey(hit: Pick<SearchHit, 'docType' | 'docId'>): string {
  return `${hit.docType}:${hit.docId}`;
}

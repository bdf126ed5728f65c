// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EntryImage } from '../src/api/types';
import { entryHeading, hitHeading } from '../src/lib/entries';
import {
  IMAGE_MISSING_TEXT,
  IMAGE_REMOVED_TEXT,
  fullImageUrl,
  imageCaption,
  imageUrl,
  missingImageText,
  ocrStatusLabel,
  sizeText,
  thumbnailUrl,
} from '../src/lib/images';
import { readEntryRow, readKeptImage, readSearchHit } from '../src/state/keptRows';
import { imageStatusOf } from '../src/views/common/imageEntries';
import { entry } from './entryRows';

const HASH = 'a3f1'.repeat(16);

export const image = (over: Partial<EntryImage> = {}): EntryImage => ({
  path: `/home/u/.config/com.shiye.desktop/images/${HASH}.png`,
  width: 1920,
  height: 1080,
  bytes: 1_258_291,
  ocrStatus: 'read',
  thumbnailPath: `/home/u/.config/com.shiye.desktop/images/${HASH}.thumb.png`,
  ...over,
});

describe('image address', () => {
  it.each([
    ['a full picture', `/data/images/${HASH}.png`, `shiye://app/images/${HASH}.png`],
    ['a thumbnail', `/data/images/${HASH}.thumb.png`, `shiye://app/images/${HASH}.thumb.png`],
    ['a path with backslashes', `C:\\Users\\u\\images\\${HASH}.png`, `shiye://app/images/${HASH}.png`],
    ['a bare file name', `${HASH}.png`, `shiye://app/images/${HASH}.png`],
    ['no path', null, null],
    ['an empty path', '', null],
    ['upper-case hex', `/data/images/${HASH.toUpperCase()}.png`, null],
    ['a hash one digit short', `/data/images/${HASH.slice(1)}.png`, null],
    ['a hash one digit long', `/data/images/${HASH}0.png`, null],
    ['another extension', `/data/images/${HASH}.jpg`, null],
    ['another suffix', `/data/images/${HASH}.thumb.thumb.png`, null],
    ['a name that climbs out', `/data/images/../${HASH}.png/..`, null],
    ['a query hidden in the name', `/data/images/${HASH}.png?x=1`, null],
    ['a script address', `javascript:alert(1)//${HASH}.png`, `shiye://app/images/${HASH}.png`],
    ['a file address of another name', 'file:///etc/passwd', null],
    ['a name with a space', `/data/images/ ${HASH}.png`, null],
    ['a trailing line break', `/data/images/${HASH}.png\n`, null],
  ])('%s', (_case, path, url) => {
    expect(imageUrl(path)).toBe(url);
  });

  it('never gives anything but the app scheme, whatever the path', () => {
    for (const path of [`file:///x/${HASH}.png`, `http://evil/${HASH}.png`, `//host/${HASH}.thumb.png`]) {
      expect(imageUrl(path)).toBe(`shiye://app/images/${path.split('/').pop()}`);
    }
  });

  it('takes the thumbnail for lists and the full picture for the detail, none when gone', () => {
    expect(thumbnailUrl(image())).toBe(`shiye://app/images/${HASH}.thumb.png`);
    expect(fullImageUrl(image())).toBe(`shiye://app/images/${HASH}.png`);
    const removed = image({ path: null, thumbnailPath: null, removed: true });
    expect([thumbnailUrl(removed), fullImageUrl(removed), thumbnailUrl(null), fullImageUrl(undefined)]).toEqual([null, null, null, null]);
  });
});

describe('image texts', () => {
  it.each([
    ['waiting', '等待识别'],
    ['reading', '正在识别'],
    ['read', '已识别'],
    ['none', '未识别到文字'],
    ['failed', '识别失败'],
    ['later-status', 'later-status'],
    ['toString', 'toString'],
  ])('status %s → %s', (status, label) => {
    expect(ocrStatusLabel(status)).toBe(label);
  });

  it.each([
    ['a picture on disk', image(), `shiye://app/images/${HASH}.png`, null],
    ['removed by retention', image({ path: null, thumbnailPath: null, removed: true }), null, IMAGE_REMOVED_TEXT],
    ['lost without word', image({ path: null, thumbnailPath: null }), null, IMAGE_MISSING_TEXT],
    ['misnamed', image({ path: '/tmp/x.png' }), null, IMAGE_MISSING_TEXT],
  ])('%s', (_case, img, url, text) => {
    expect(missingImageText(img, url)).toBe(text);
  });

  it.each([
    [0, '0 KB'],
    [1, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [12.34 * 1024 * 1024, '12.3 MB'],
    [2 * 1024 ** 3, '2.0 GB'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('captions a picture with its size and weight, and heads an unread image by its size', () => {
    expect(imageCaption(image())).toBe('1920 × 1080 · 1.2 MB');
    const unread = entry(4, { source: 'image', rawContent: '', image: image({ ocrStatus: 'waiting' }) });
    expect(entryHeading(unread)).toBe('图片 1920 × 1080');
    expect(entryHeading({ ...unread, rawContent: '发票 2025' })).toBe('发票 2025');
    expect(entryHeading({ ...unread, title: '发票' })).toBe('发票');
    const untitled = { docType: 'entry', docId: '4', title: '', content: '', category: '', tags: '', source: 'image', createdAt: '', rank: null };
    expect(hitHeading(untitled, image())).toBe('图片 1920 × 1080');
    expect(hitHeading({ ...untitled, title: '发票' }, image())).toBe('发票');
    expect(hitHeading(untitled, null)).toBe('');
  });
});

describe('"image-status" payload', () => {
  it.each([
    ['a status', { id: 7, ocrStatus: 'read' }, { id: 7, ocrStatus: 'read' }],
    ['a failure', { id: 0, ocrStatus: 'failed' }, { id: 0, ocrStatus: 'failed' }],
    ['an unknown status', { id: 7, ocrStatus: 'done' }, null],
    ['an id as text', { id: '7', ocrStatus: 'read' }, null],
    ['a negative id', { id: -1, ocrStatus: 'read' }, null],
    ['a fractional id', { id: 1.5, ocrStatus: 'read' }, null],
    ['no payload', null, null],
    ['a list', [7, 'read'], null],
  ])('%s', (_case, payload, status) => {
    expect(imageStatusOf(payload)).toEqual(status);
  });
});

describe('kept image rows', () => {
  it('keeps a row\'s picture and pin, and drops a picture whose status does not read', () => {
    const row = entry(3, { source: 'image', rawContent: '', pinned: true, image: image({ removed: true, path: null }) });
    expect(readEntryRow(JSON.parse(JSON.stringify(row)))).toEqual(row);
    expect(readKeptImage({ ...image(), ocrStatus: 'eaten' })).toBeNull();
    expect(readKeptImage({ ...image(), width: 'wide' })).toEqual({ ...image(), width: 0, removed: false });
    const text = readEntryRow({ id: 1, rawContent: '字' });
    expect(text).toMatchObject({ pinned: false, image: null });
    const hit = { docType: 'entry', docId: '3', title: '', content: '', category: '', tags: '', source: 'image', createdAt: '', rank: null, pinned: true, image: image() };
    expect(readSearchHit(JSON.parse(JSON.stringify(hit)))).toEqual({ ...hit, image: { ...image(), removed: false } });
  });
});

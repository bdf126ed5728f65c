// How image entries are shown: the address of a picture, the recognition status in words, the
// line that stands in for a picture that is gone. Plain functions, no framework.

import type { EntryImage, OcrStatus } from '../api/types';

/** The app's own address of the image files; the shell serves them from the data folder. */
export const IMAGE_URL_BASE = 'shiye://app/images/';

/** The only names an image file has: its SHA-256 in hex, and ".thumb" for its thumbnail. */
const IMAGE_FILE_NAME = /^[0-9a-f]{64}(\.thumb)?\.png$/;

/** The last part of a path, whichever separator it uses. */
function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/**
 * The address of an image file under the app's scheme, from its path as the core gives it; null
 * (no picture shown) for a missing path or a file name that is not an image file's.
 */
export function imageUrl(path: string | null | undefined): string | null {
  if (typeof path !== 'string') return null;
  const name = baseName(path);
  return IMAGE_FILE_NAME.test(name) ? IMAGE_URL_BASE + name : null;
}

/** The thumbnail's address, for list rows. */
export function thumbnailUrl(image: EntryImage | null | undefined): string | null {
  return image ? imageUrl(image.thumbnailPath) : null;
}

/** The full picture's address, for the detail pane. */
export function fullImageUrl(image: EntryImage | null | undefined): string | null {
  return image ? imageUrl(image.path) : null;
}

const OCR_STATUS_LABELS: Readonly<Record<OcrStatus, string>> = {
  waiting: '等待识别',
  reading: '正在识别',
  read: '已识别',
  none: '未识别到文字',
  failed: '识别失败',
};

/** The recognition status in words; an unknown status is shown as it is. */
export function ocrStatusLabel(status: string): string {
  return Object.prototype.hasOwnProperty.call(OCR_STATUS_LABELS, status)
    ? OCR_STATUS_LABELS[status as OcrStatus]
    : status;
}

export const IMAGE_REMOVED_TEXT = '图片已按保留设置移除';
export const IMAGE_MISSING_TEXT = '图片文件不可用';

/**
 * What stands in for the picture when none can be shown: retention took it, or its file is
 * missing or misnamed; null when there is a picture to show at `url`.
 */
export function missingImageText(image: EntryImage, url: string | null): string | null {
  if (image.removed === true) return IMAGE_REMOVED_TEXT;
  return url === null ? IMAGE_MISSING_TEXT : null;
}

/** A size in bytes as people read it: "340 KB", "12.3 MB", "2.0 GB" (1024 steps). */
export function sizeText(bytes: number): string {
  const kib = 1024;
  const mib = kib * 1024;
  const gib = mib * 1024;
  if (bytes >= gib) return `${(bytes / gib).toFixed(1)} GB`;
  if (bytes >= mib) return `${(bytes / mib).toFixed(1)} MB`;
  if (bytes <= 0) return '0 KB';
  return `${Math.max(1, Math.round(bytes / kib))} KB`;
}

/** The picture's size and weight: "1920 × 1080 · 1.2 MB". */
export function imageCaption(image: EntryImage): string {
  return `${image.width} × ${image.height} · ${sizeText(image.bytes)}`;
}

/** Whether an entry row or search hit stands for a copied image. */
export function isImageSource(source: string): boolean {
  return source === 'image';
}

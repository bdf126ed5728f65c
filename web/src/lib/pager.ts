// Pages of 20 for every list of the browse view.

export const PAGE_SIZE = 20;

/** The number of pages: at least 1. */
export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

/** The items of page `page` (1-based) of a list held in full. */
export function pageOf<T>(items: readonly T[], page: number): T[] {
  const start = (page - 1) * PAGE_SIZE;
  return items.slice(start, start + PAGE_SIZE);
}

/** "2 / 5（共 97 条）" */
export function pagerText(page: number, total: number): string {
  return `${page} / ${pageCount(total)}（共 ${total} 条）`;
}

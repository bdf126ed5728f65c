// The scroll offset of a list, for the page keep: the element is bound while it is on screen and
// the offset goes back once the list's rows are there (put back before, the browser clamps it to
// an empty list's height). Plain module: no framework here.

export interface ScrollSpot {
  /** The function ref of the scrolling element. */
  bind(element: unknown): void;
  /** The offset on screen; 0 when the list is not shown. */
  top(): number;
  /** Scrolls the list on screen, if any, to `top`. */
  scrollTo(top: number): void;
}

export function createScrollSpot(): ScrollSpot {
  let element: HTMLElement | null = null;
  // The framework unbinds a leaving element with null, which may come after the next list bound
  // itself; so the last element bound is held and counts only while it is in the document.
  const shown = (): HTMLElement | null => (element?.isConnected ? element : null);
  return {
    bind(next) {
      if (next instanceof HTMLElement) element = next;
    },
    top: () => Math.max(0, Math.round(shown()?.scrollTop ?? 0)),
    scrollTo(top) {
      const target = shown();
      if (target) target.scrollTop = top;
    },
  };
}

// Fakes for what the page gets from the browser: the root element's theme attribute and the
// system colour-scheme query.

import type { ColorSchemeQuery, ThemeRoot } from '../src/shell/theme';

export class FakeColorScheme implements ColorSchemeQuery {
  matches: boolean;
  private listeners = new Set<() => void>();
  constructor(dark: boolean) {
    this.matches = dark;
  }
  addEventListener(_type: 'change', listener: () => void): void {
    this.listeners.add(listener);
  }
  removeEventListener(_type: 'change', listener: () => void): void {
    this.listeners.delete(listener);
  }
  /** The system switches its preference. */
  change(dark: boolean): void {
    this.matches = dark;
    for (const listener of [...this.listeners]) listener();
  }
  get listenerCount(): number {
    return this.listeners.size;
  }
}

export class FakeRoot implements ThemeRoot {
  theme = '';
  setAttribute(name: string, value: string): void {
    if (name === 'data-theme') this.theme = value;
  }
}

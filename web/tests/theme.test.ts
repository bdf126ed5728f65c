// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createThemeController, resolveTheme } from '../src/shell/theme';
import { FakeColorScheme, FakeRoot } from './fakePage';

describe('theme', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['', false, 'dark'],
    [null, false, 'dark'],
    [undefined, true, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('remembered %j with system dark %s → %s', (remembered, systemDark, applied) => {
    expect(resolveTheme(remembered, systemDark)).toBe(applied);
  });

  it('starts dark, then applies the remembered value', () => {
    const root = new FakeRoot();
    const theme = createThemeController(root, new FakeColorScheme(false));
    expect(root.theme).toBe('dark');
    theme.set('light');
    expect(root.theme).toBe('light');
    theme.set('');
    expect(root.theme).toBe('dark');
  });

  it('"system" follows changes of the system preference while watched and remembered', () => {
    const root = new FakeRoot();
    const scheme = new FakeColorScheme(true);
    const theme = createThemeController(root, scheme);
    theme.set('system');
    theme.watchSystem();
    theme.watchSystem();
    expect(root.theme).toBe('dark');
    scheme.change(false);
    expect(root.theme).toBe('light');
    scheme.change(true);
    expect(root.theme).toBe('dark');

    theme.set('light');
    scheme.change(true);
    expect(root.theme).toBe('light');

    theme.set('system');
    theme.dispose();
    expect(scheme.listenerCount).toBe(0);
    scheme.change(false);
    expect(root.theme).toBe('dark');
  });

  it('works without a colour-scheme query (system counts as light)', () => {
    const root = new FakeRoot();
    const theme = createThemeController(root, null);
    theme.set('system');
    theme.watchSystem();
    expect(root.theme).toBe('light');
  });
});

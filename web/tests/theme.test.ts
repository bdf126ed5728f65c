// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { shellColorScheme } from '../src/shell/shellColorScheme';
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

describe('the shell\'s colour scheme for "system"', () => {
  /** A shell that sends "color-scheme" events. */
  function fakeShell() {
    const handlers: Array<(payload: unknown) => void> = [];
    return {
      events: {
        listen(event: string, handler: (payload: unknown) => void) {
          if (event === 'color-scheme') handlers.push(handler);
          return () => void handlers.splice(handlers.indexOf(handler), 1);
        },
      },
      send: (payload: unknown) => [...handlers].forEach((h) => h(payload)),
      listening: () => handlers.length,
    };
  }

  it('the shell\'s scheme wins over the engine\'s query and applies live; fixed themes ignore it', () => {
    const root = new FakeRoot();
    const engine = new FakeColorScheme(false);
    const shell = fakeShell();
    const theme = createThemeController(root, shellColorScheme(shell.events, engine));
    theme.set('system');
    expect(shell.listening()).toBe(0); // nothing is listened to before the watch starts
    theme.watchSystem();
    shell.send({ scheme: 'dark' });
    expect(root.theme).toBe('dark');
    shell.send({ scheme: 'light' });
    expect(root.theme).toBe('light');
    engine.change(true); // the engine's own preference no longer counts
    expect(root.theme).toBe('light');
    shell.send({ scheme: 'dark' });
    expect(root.theme).toBe('dark');
    shell.send({ scheme: 'purple' });
    shell.send(null);
    expect(root.theme).toBe('dark');
    theme.set('light'); // "浅色" ignores the desktop
    shell.send({ scheme: 'dark' });
    expect(root.theme).toBe('light');
    theme.dispose();
    expect(shell.listening()).toBe(0);
  });

  it('until the shell has told, the engine\'s query decides', () => {
    const root = new FakeRoot();
    const engine = new FakeColorScheme(true);
    const shell = fakeShell();
    const theme = createThemeController(root, shellColorScheme(shell.events, engine));
    theme.set('system');
    theme.watchSystem();
    expect(root.theme).toBe('dark');
    engine.change(false);
    expect(root.theme).toBe('light');
    shell.send({ scheme: 'dark' });
    expect(root.theme).toBe('dark');
  });
});

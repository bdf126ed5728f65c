// Colour theme: the remembered value comes from the settings ("dark" when empty); "system"
// follows the system's colour-scheme preference. The result goes to the root's data-theme.

export type AppliedTheme = 'dark' | 'light';

export function resolveTheme(remembered: string | null | undefined, systemPrefersDark: boolean): AppliedTheme {
  switch (remembered) {
    case 'light':
      return 'light';
    case 'system':
      return systemPrefersDark ? 'dark' : 'light';
    default:
      return 'dark';
  }
}

/** The part of a MediaQueryList for "(prefers-color-scheme: dark)" that the theme uses. */
export interface ColorSchemeQuery {
  readonly matches: boolean;
  addEventListener(type: 'change', listener: () => void): void;
  removeEventListener(type: 'change', listener: () => void): void;
}

export interface ThemeRoot {
  setAttribute(name: string, value: string): void;
}

export interface ThemeController {
  /** Remembers a theme value and applies it. */
  set(remembered: string | null | undefined): void;
  /** Re-applies the theme on every change of the system preference (while it is "system"). */
  watchSystem(): void;
  dispose(): void;
}

export function createThemeController(root: ThemeRoot, query: ColorSchemeQuery | null): ThemeController {
  let remembered = 'dark';
  let watching = false;
  const apply = (): void => {
    root.setAttribute('data-theme', resolveTheme(remembered, query?.matches ?? false));
  };
  const onSystemChange = (): void => {
    if (remembered === 'system') apply();
  };
  apply();
  return {
    set(value) {
      remembered = value || 'dark';
      apply();
    },
    watchSystem() {
      if (watching || !query) return;
      watching = true;
      query.addEventListener('change', onSystemChange);
    },
    dispose() {
      if (!watching || !query) return;
      watching = false;
      query.removeEventListener('change', onSystemChange);
    },
  };
}

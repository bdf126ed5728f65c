// The desktop shell's window operations, as promises. Sizes and positions are physical pixels
// unless a unit says otherwise; the position is the outer frame's top-left corner.

import type { Transport, Unsubscribe } from './bridge';

export type SizeUnit = 'logical' | 'physical';

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export interface WindowService {
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  center(): Promise<void>;
  setSize(width: number, height: number, unit: SizeUnit): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  innerSize(): Promise<Size>;
  /** Null where the compositor places windows and tells no one where (Wayland). */
  outerPosition(): Promise<Position | null>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
  version(): Promise<string>;
  /** The folder the app keeps its database and settings in, as a path of this system. */
  dataDir(): Promise<string>;
  /** How the global shortcut reaches the app in this session, in the shell's words. */
  hotkeyPath(): Promise<string>;
  /**
   * The text the page handed over (`shiyeKeepPageState()`) before the shell released its web
   * engine; the shell answers it once, then null.
   */
  takePageState(): Promise<string | null>;
  /**
   * Asks the person for a folder in the desktop's folder dialog, opened at `current` (the home
   * folder when empty); the chosen folder's absolute path, or null when cancelled.
   */
  pickFolder(current: string): Promise<string | null>;
  /** "resized" or "moved", whenever the window changes. */
  onChanged(handler: (kind: string) => void): Unsubscribe;
}

export function createWindowService(transport: Transport): WindowService {
  const op = <T>(name: string, args?: Record<string, unknown>): Promise<T> =>
    transport.windowOp(name, args) as Promise<T>;
  const act = (name: string, args?: Record<string, unknown>): Promise<void> =>
    transport.windowOp(name, args).then(() => undefined);

  return {
    isMaximized: () => op<boolean>('isMaximized').then((value) => value === true),
    isVisible: () => op<boolean>('isVisible').then((value) => value === true),
    maximize: () => act('maximize'),
    unmaximize: () => act('unmaximize'),
    minimize: () => act('minimize'),
    unminimize: () => act('unminimize'),
    show: () => act('show'),
    hide: () => act('hide'),
    close: () => act('close'),
    setFocus: () => act('setFocus'),
    center: () => act('center'),
    setSize: (width, height, unit) => act('setSize', { width, height, unit }),
    setPosition: (x, y) => act('setPosition', { x, y }),
    innerSize: () => op<Size>('innerSize'),
    outerPosition: () => op<Position | null>('outerPosition'),
    scaleFactor: () => op<number>('scaleFactor'),
    startDragging: () => act('startDragging'),
    version: () => op<string>('version'),
    dataDir: () => op<string>('dataDir'),
    hotkeyPath: () => op<string>('hotkeyPath'),
    takePageState: () => op<unknown>('takePageState').then((value) => (typeof value === 'string' ? value : null)),
    pickFolder: (current) =>
      op<unknown>('pickFolder', { path: current }).then((value) =>
        typeof value === 'string' && value !== '' ? value : null,
      ),
    onChanged: (handler) => transport.onWindowChanged(handler),
  };
}

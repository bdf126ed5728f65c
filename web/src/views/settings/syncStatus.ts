// The "多设备同步" section's words: the core's sync status read from a reply or an event, the
// status line, the rows of the other devices, the choice of the device that writes the
// scheduled reports, the passphrase's length check and the result of one pass. Plain module.

import type { SyncDevice, SyncNowResult, SyncProgress, SyncStatus } from '../../api/types';
import type { Choice } from './settingsForm';

export const SYNC_SECTION_TITLE = '多设备同步';
export const SYNC_FOLDER_HINT = '留空则不同步';
export const NO_DEVICES_TEXT = '还没有看到其他设备';
export const FIRST_DEVICE_LABEL = '组里的第一台设备';
/** The core's own words for a passphrase that is too short; the page checks it first. */
export const PASSPHRASE_TOO_SHORT = '同步口令至少需要 8 个字符';
export const PASSPHRASE_MIN_CHARS = 8;
export const KEY_SET_TEXT = '已设置';
export const KEY_UNSET_TEXT = '未设置';
/** Shown in place of a time the core has not got. */
export const NO_TIME = '—';

const SHORT_ID_LENGTH = 8;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

function deviceFrom(value: unknown): SyncDevice | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  const deviceId = text(record['deviceId']);
  if (deviceId === '') return null;
  const last = record['lastChangeAt'];
  return {
    deviceId,
    name: text(record['name']),
    lastChangeAt: typeof last === 'string' && last !== '' ? last : null,
    entriesReceived: count(record['entriesReceived']),
    error: text(record['error']),
  };
}

function progressFrom(value: unknown): SyncProgress | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record['done'] !== 'number' || typeof record['total'] !== 'number') return null;
  return { done: count(record['done']), total: count(record['total']) };
}

/** Reads a `sync_status` reply or a "sync-status" payload; null when it is not one. */
export function syncStatusFrom(payload: unknown): SyncStatus | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  if (typeof record['enabled'] !== 'boolean') return null;
  const devices = Array.isArray(record['devices']) ? record['devices'] : [];
  return {
    enabled: record['enabled'],
    keySet: record['keySet'] === true,
    deviceId: text(record['deviceId']),
    deviceName: text(record['deviceName']),
    devices: devices.map(deviceFrom).filter((device): device is SyncDevice => device !== null),
    pending: count(record['pending']),
    lastError: text(record['lastError']),
    progress: progressFrom(record['progress']),
  };
}

/** The first digits of a device id, enough to tell the devices of a group apart. */
export function shortDeviceId(deviceId: string): string {
  return deviceId.slice(0, SHORT_ID_LENGTH);
}

/** What the status line says; the parts that do not apply are null. */
export interface StatusLine {
  state: string;
  /** This device's id, short, and in full for the tooltip. */
  device: { short: string; full: string } | null;
  pending: string | null;
  progress: string | null;
  error: string | null;
}

export function progressText(progress: SyncProgress): string {
  return `正在应用其他设备的更改：${progress.done} / ${progress.total}`;
}

export function statusLine(status: SyncStatus): StatusLine {
  return {
    state: status.enabled ? '同步已开启' : '同步未开启',
    device: status.deviceId !== '' ? { short: `本设备 ${shortDeviceId(status.deviceId)}`, full: status.deviceId } : null,
    pending: status.enabled ? `${status.pending} 项待写出` : null,
    progress: status.progress !== null ? progressText(status.progress) : null,
    error: status.lastError !== '' ? status.lastError : null,
  };
}

/** How a device is named: its name, or its short id when it has none. */
export function deviceLabel(deviceId: string, name: string): string {
  return name.trim() !== '' ? name : shortDeviceId(deviceId);
}

export interface DeviceRow {
  id: string;
  name: string;
  lastChange: string;
  received: string;
  error: string | null;
}

export function deviceRows(status: SyncStatus): DeviceRow[] {
  return status.devices.map((device) => ({
    id: device.deviceId,
    name: deviceLabel(device.deviceId, device.name),
    lastChange: device.lastChangeAt ?? NO_TIME,
    received: `已收到 ${device.entriesReceived} 条`,
    error: device.error !== '' ? device.error : null,
  }));
}

/**
 * The devices that may write the scheduled reports: "" (the group's first device), this device,
 * then the others. A saved id that none of them has is kept as a choice, so the field never
 * shows an empty value.
 */
export function reportDeviceChoices(status: SyncStatus | null, current: string): Choice<string>[] {
  const choices: Choice<string>[] = [{ value: '', label: FIRST_DEVICE_LABEL }];
  if (status !== null && status.deviceId !== '') {
    choices.push({ value: status.deviceId, label: `${deviceLabel(status.deviceId, status.deviceName)}（本设备）` });
  }
  for (const device of status?.devices ?? []) {
    if (choices.some((choice) => choice.value === device.deviceId)) continue;
    choices.push({ value: device.deviceId, label: deviceLabel(device.deviceId, device.name) });
  }
  if (current !== '' && !choices.some((choice) => choice.value === current)) {
    choices.push({ value: current, label: shortDeviceId(current) });
  }
  return choices;
}

/** The placeholder of the device-name field: the name used while the field is empty. */
export function deviceNamePlaceholder(status: SyncStatus | null): string {
  const name = status?.deviceName ?? '';
  return name !== '' ? `留空则使用主机名（当前：${name}）` : '留空则使用主机名';
}

/** Why the passphrase cannot be used, in the core's words; null when its length will do. */
export function passphraseProblem(passphrase: string): string | null {
  // Characters, not UTF-16 units or bytes: "同步口令很长的" is 7 of them.
  return Array.from(passphrase).length < PASSPHRASE_MIN_CHARS ? PASSPHRASE_TOO_SHORT : null;
}

export function passphraseButtonText(keySet: boolean, busy: boolean): string {
  if (busy) return '正在设置…';
  return keySet ? '更换口令' : '设置口令';
}

/** Reads a `sync_now` reply; missing counts are zero, errors that are no text are left out. */
export function syncNowResultFrom(payload: unknown): SyncNowResult {
  const record = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const errors = Array.isArray(record['errors']) ? record['errors'] : [];
  return {
    exported: count(record['exported']),
    imported: count(record['imported']),
    errors: errors.filter((error): error is string => typeof error === 'string' && error !== ''),
  };
}

export function syncNowText(result: SyncNowResult): string {
  return `写出 ${result.exported} 项，收到 ${result.imported} 项`;
}

export function statusLoadErrorText(reason: string): string {
  return '读取同步状态失败：' + reason;
}

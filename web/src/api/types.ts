// Records exchanged with the core, as they travel over the bridge (camelCase JSON keys).

export interface Settings {
  apiKey: string;
  baseUrl: string;
  model: string;
  summaryTime: string;
  idleThresholdMin: number;
  markdownDir: string;
  promptTemplate: string;
  hotkey: string;
  autostart: boolean;
  aiAnswerEnabled: boolean;
  pollIntervalMs: number;
  theme: string;
  weeklySummaryDay: number;
  weeklySummaryTime: string;
  weeklyPromptTemplate: string;
  dedupScope: string;
  /** Minutes the window stays hidden before its process (and its memory) is let go; 0 = never. */
  windowReleaseMinutes: number;
  /** Paused "直到恢复"; changed only by the pause commands (saving keeps it as it is). */
  capturePaused?: boolean;
  /** Ids of the secret detectors turned off; every detector is on by default. */
  secretDetectorsOff: string[];
  /** The person's own patterns (RE2 syntax): a copied text one of them matches is not stored. */
  secretPatterns: string[];
  /** The folder a file-sync tool carries between the machines; "" = no sync. */
  syncFolder: string;
  /** This device's name as the other devices show it; "" = the host name. */
  deviceName: string;
  /** Id of the device that writes the scheduled reports; "" = the group's first device. */
  reportDevice: string;
  /** What the image files beside the journal may take up, in MiB; the oldest go first. */
  imageBudgetMiB: number;
  /** Days an image file is kept; 0 = no limit. Its entry and recognised text stay. */
  imageMaxAgeDays: number;
  /** Days any entry is kept; 0 = kept forever. Pinned entries are never removed. */
  entryMaxAgeDays: number;
}

/** Whether recording the clipboard is paused ("capture_status" and the "capture-status" event). */
export interface CaptureStatus {
  paused: boolean;
  /** End of a timed pause as a local time text, or null. */
  until: string | null;
  untilResume: boolean;
}

/** The detectors that keep a copied secret out of the journal. */
export type SecretDetectorId = 'private-key' | 'jwt' | 'token' | 'card' | 'custom';

/** Copied texts each detector kept out since the app started. */
export type SkippedSecrets = Record<SecretDetectorId, number>;

/** Saved window geometry: inner sizes and the outer top-left corner, physical pixels. */
export interface WindowState {
  compactWidth?: number | null;
  compactHeight?: number | null;
  fullWidth?: number | null;
  fullHeight?: number | null;
  x?: number | null;
  y?: number | null;
}

/** Where text recognition of a copied image stands. */
export type OcrStatus = 'waiting' | 'reading' | 'read' | 'none' | 'failed';

/** The picture of an image entry ("get_image", and `image` of an entry row). */
export interface EntryImage {
  /** Absolute path of the full PNG; null once the file was removed or lost. */
  path: string | null;
  width: number;
  height: number;
  /** Size of the full PNG in bytes. */
  bytes: number;
  ocrStatus: OcrStatus;
  /** Absolute path of the thumbnail (at most 256 px); null once removed or lost. */
  thumbnailPath: string | null;
  /** Set when retention took the files; the entry keeps its recognised text. */
  removed?: boolean;
}

export interface EntryRow {
  id: number;
  rawContent: string;
  cleanContent: string | null;
  title: string | null;
  category: string | null;
  /** The stored JSON array text, e.g. `["a","b"]`. */
  tags: string | null;
  source: string;
  processed: boolean;
  createdAt: string;
  processedAt: string | null;
  /** A pinned entry is never removed by retention; absent from a core that predates pins. */
  pinned?: boolean;
  /** The picture of an image entry (source "image"); absent or null for text. */
  image?: EntryImage | null;
}

export interface EntryPage {
  entries: EntryRow[];
  total: number;
}

export interface CountRow {
  key: string;
  count: number;
}

export interface TreeStats {
  totalEntries: number;
  byCategory: CountRow[];
  bySource: CountRow[];
  summaryDates: string[];
}

export interface SearchHit {
  docType: string;
  docId: string;
  title: string;
  content: string;
  category: string;
  tags: string;
  source: string;
  createdAt: string;
  rank: number | null;
  /** An entry hit's pin; absent from a core that predates pins. */
  pinned?: boolean;
  /** An image entry hit's picture; absent or null otherwise. */
  image?: EntryImage | null;
}

export interface SummaryRow {
  date: string;
  content: string;
  markdownPath: string;
  status: string;
  createdAt: string;
}

export interface ReminderRow {
  id: number;
  title: string;
  note: string;
  kind: string;
  timeOfDay: string;
  weekday: number | null;
  fireDate: string | null;
  nextFireAt: string;
  enabled: boolean;
  lastFiredAt: string | null;
  createdAt: string;
}

/** What the reminder form sends when adding or changing a reminder. */
export interface ReminderInput {
  title: string;
  note?: string | null;
  kind: string;
  timeOfDay: string;
  weekday?: number | null;
  fireDate?: string | null;
}

export interface AppAlert {
  heading: string;
  title: string;
  note: string;
}

/** What `forget_recent` is asked to forget: the last minutes, or today since local midnight. */
export type ForgetSpan = { minutes: number } | { today: true };

/** The reply of `delete_entries` and `forget_recent`. */
export interface DeletedReply {
  deleted: number;
}

/** The reply of `forget_recent` with `preview`: how many entries would go. */
export interface ForgetPreview {
  count: number;
}

/** One call to the AI service, as the request log keeps it. */
export interface AiRequestRow {
  id: number;
  /** Local time text "YYYY-MM-DD HH:MM:SS" of the call's end. */
  time: string;
  /** "organize", "daily-report", "weekly-report", "search-terms" or "answer". */
  purpose: string;
  /** host[:port] of the endpoint; empty when the address could not be read. */
  host: string;
  model: string;
  bytesSent: number;
  bytesReceived: number;
  /** The entries whose text the request carried. */
  entryIds: number[];
  /** "ok", an HTTP status ("401"), "network", "bad-reply", "too-large" or "cancelled". */
  status: string;
  /** The error text with the API key masked; empty on success. */
  error: string;
  attempts: number;
}

/** The totals of one day over all of its requests, whatever page they are on. */
export interface AiRequestDay {
  day: string;
  requests: number;
  bytesSent: number;
  bytesReceived: number;
}

/** One page of the request log, newest first, with the totals of every day its rows touch. */
export interface AiRequestPage {
  rows: AiRequestRow[];
  days: AiRequestDay[];
  total: number;
}

/** The retention limits `preview_retention` is asked about (the settings' three keys). */
export interface RetentionLimits {
  imageBudgetMiB: number;
  imageMaxAgeDays: number;
  entryMaxAgeDays: number;
}

/** What saving those limits would remove now. */
export interface RetentionPreview {
  entries: number;
  images: number;
  /** Bytes of the image files that would go. */
  bytes: number;
}

/** Another device of the sync group, as this one has seen it. */
export interface SyncDevice {
  /** 32 hex digits. */
  deviceId: string;
  name: string;
  /** Local time text "YYYY-MM-DD HH:MM:SS" of the last change received from it, or null. */
  lastChangeAt: string | null;
  entriesReceived: number;
  /** Why its last file could not be used; "" when nothing is wrong. */
  error: string;
}

/** How far the apply of a large set of arriving changes has come. */
export interface SyncProgress {
  done: number;
  total: number;
}

/** The reply of `sync_status` and the payload of the "sync-status" event. */
export interface SyncStatus {
  /** Whether a sync folder is set. */
  enabled: boolean;
  /** Whether this device holds the group's key (its passphrase has been given). */
  keySet: boolean;
  /** This device's id, 32 hex digits. */
  deviceId: string;
  /** This device's name: the setting, or the host name when that is empty. */
  deviceName: string;
  /** The other devices seen in the folder. */
  devices: SyncDevice[];
  /** Local changes not yet written out. */
  pending: number;
  /** The last pass's error; "" when it went well. */
  lastError: string;
  /** Set while a large set of changes is being applied. */
  progress: SyncProgress | null;
}

/** The reply of `sync_now`: one pass, out and in. */
export interface SyncNowResult {
  exported: number;
  imported: number;
  errors: string[];
}

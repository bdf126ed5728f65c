// The client API: one function per core command. Each sends one command with one JSON object
// of arguments and resolves with the command's result, or rejects with its error text.
// Arguments without a value (undefined or null) are left out of the object; the core takes a
// missing key as "no value".

import type { Transport } from './bridge';
import type {
  CaptureStatus,
  DeletedReply,
  AiRequestPage,
  EntryImage,
  EntryPage,
  EntryRow,
  ForgetPreview,
  ForgetSpan,
  ReminderInput,
  ReminderRow,
  RetentionLimits,
  RetentionPreview,
  SearchHit,
  Settings,
  SkippedSecrets,
  SummaryRow,
  SyncNowResult,
  SyncStatus,
  TreeStats,
  WindowState,
} from './types';

/** The argument object of a call: keys whose value is undefined or null are dropped. */
export function argsObject(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out;
}

function reminderArgs(reminder: ReminderInput): Record<string, unknown> {
  return {
    title: reminder.title,
    note: reminder.note,
    kind: reminder.kind,
    timeOfDay: reminder.timeOfDay,
    weekday: reminder.weekday,
    fireDate: reminder.fireDate,
  };
}

export function createApi(transport: Transport) {
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    transport.invoke(command, argsObject(args)) as Promise<T>;

  return {
    getSettings: () => call<Settings>('get_settings'),
    saveSettings: (settings: Settings) => call<null>('save_settings', { settings }),
    skippedSecrets: () => call<SkippedSecrets>('skipped_secrets'),
    search: (query: string, limit: number = 50) => call<SearchHit[]>('search', { query, limit }),
    addEntry: (content: string) => call<EntryRow>('add_entry', { content }),
    /** Saves the entry's fields; `pinned`, when given, pins or unpins it as well. */
    updateEntry: (id: number, title: string, category: string, tags: string, pinned?: boolean) =>
      call<null>('update_entry', { id, title, category, tags, pinned }),
    getEntry: (id: number) => call<EntryRow>('get_entry', { id }),
    getImage: (id: number) => call<EntryImage>('get_image', { id }),
    /** Puts the image entry's original picture back on the clipboard. */
    copyImage: (id: number) => call<null>('copy_image', { id }),
    /** Adds a picture file as an image entry (the command-line tool's way in). */
    addImage: (path: string) => call<EntryRow>('add_image', { path }),
    previewRetention: (limits: RetentionLimits) =>
      call<RetentionPreview>('preview_retention', {
        imageBudgetMiB: limits.imageBudgetMiB,
        imageMaxAgeDays: limits.imageMaxAgeDays,
        entryMaxAgeDays: limits.entryMaxAgeDays,
      }),
    deleteEntries: (ids: number[]) => call<DeletedReply>('delete_entries', { ids }),
    previewForget: (span: ForgetSpan) => call<ForgetPreview>('forget_recent', { ...span, preview: true }),
    forgetRecent: (span: ForgetSpan) => call<DeletedReply>('forget_recent', { ...span }),
    listSummaries: () => call<SummaryRow[]>('list_summaries'),
    getSummary: (date: string) => call<SummaryRow>('get_summary', { date }),
    getTreeStats: () => call<TreeStats>('get_tree_stats'),
    listEntriesFiltered: (
      category?: string | null,
      source?: string | null,
      query?: string | null,
      limit: number = 20,
      offset: number = 0,
    ) => call<EntryPage>('list_entries_filtered', { category, source, query, limit, offset }),
    rerunSummary: (date: string) => call<SummaryRow>('rerun_summary', { date }),
    aiAnswer: (query: string, hits: SearchHit[]) => call<string>('ai_answer', { query, hits }),
    aiSearchTerms: (query: string) => call<string[]>('ai_search_terms', { query }),
    listAiRequests: (limit?: number, offset?: number) =>
      call<AiRequestPage>('list_ai_requests', { limit, offset }),
    copyText: (text: string) => call<null>('copy_text', { text }),
    openUrl: (url: string) => call<null>('open_url', { url }),
    countTodayEntries: () => call<number>('count_today_entries'),
    getWindowState: () => call<WindowState>('get_window_state'),
    saveWindowState: (state: WindowState) => call<null>('save_window_state', { state }),
    listReminders: () => call<ReminderRow[]>('list_reminders'),
    addReminder: (reminder: ReminderInput) => call<ReminderRow>('add_reminder', reminderArgs(reminder)),
    updateReminder: (id: number, reminder: ReminderInput) =>
      call<null>('update_reminder', { id, ...reminderArgs(reminder) }),
    deleteReminder: (id: number) => call<null>('delete_reminder', { id }),
    setReminderEnabled: (id: number, enabled: boolean) =>
      call<null>('set_reminder_enabled', { id, enabled }),
    /** Pauses recording the clipboard for `minutes`, or until resumed when null. */
    pauseCapture: (minutes: number | null) =>
      call<CaptureStatus>('pause_capture', minutes === null ? { untilResume: true } : { minutes }),
    resumeCapture: () => call<CaptureStatus>('resume_capture'),
    captureStatus: () => call<CaptureStatus>('capture_status'),
    syncStatus: () => call<SyncStatus>('sync_status'),
    /** One pass: this device's changes written out, the other devices' files applied. */
    syncNow: () => call<SyncNowResult>('sync_now'),
    /** Derives the group's key from the passphrase (slow on purpose: up to seconds). */
    setSyncPassphrase: (passphrase: string) => call<null>('set_sync_passphrase', { passphrase }),
  };
}

export type Api = ReturnType<typeof createApi>;

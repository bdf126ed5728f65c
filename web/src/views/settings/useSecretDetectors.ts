// The "跳过疑似密钥" section of the settings view: which detectors are on, the user's own patterns
// (one per line in a text area) and how many copied texts each detector kept out of the journal
// since the app started. The settings hold the detectors turned off, so a new detector is on
// until the person turns it off.

import { onMounted, ref, watch, type Ref } from 'vue';
import type { Api } from '../../api/client';
import type { SecretDetectorId, Settings, SkippedSecrets } from '../../api/types';

export interface DetectorChoice {
  id: SecretDetectorId;
  label: string;
}

/** The detectors in the order the core runs them. */
export const SECRET_DETECTORS: readonly DetectorChoice[] = [
  { id: 'private-key', label: '私钥（PEM）' },
  { id: 'jwt', label: 'JSON Web Token' },
  { id: 'token', label: '常见令牌（sk-、ghp_ 等）' },
  { id: 'card', label: '银行卡号' },
  { id: 'custom', label: '自定义规则' },
];

type SecretFields = Pick<Settings, 'secretDetectorsOff' | 'secretPatterns'>;

// Settings from a core that predates these keys have no lists at all.
function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

export function isDetectorOn(settings: SecretFields, id: SecretDetectorId): boolean {
  return !listOf(settings.secretDetectorsOff).includes(id);
}

/** Turns a detector on or off, keeping the order of the others in the list. */
export function setDetectorOn(settings: SecretFields, id: SecretDetectorId, on: boolean): void {
  const off = listOf(settings.secretDetectorsOff).filter((item) => item !== id);
  if (!on) off.push(id);
  settings.secretDetectorsOff = off;
}

/** One pattern per line; blank lines are no patterns (an empty pattern would match every text). */
export function patternsFromText(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.trim() !== '');
}

export function patternsToText(patterns: readonly string[]): string {
  return patterns.join('\n');
}

export function skippedText(count: number): string {
  return `本次启动已跳过 ${count} 条`;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, k) => item === b[k]);
}

/**
 * The section's state for the settings object the form edits (`form` is read anew each time, since
 * the form switches from its start values to the loaded object). The text area keeps what the
 * person types, blank lines included, while the settings get the patterns it holds; it is rewritten
 * only when the settings' patterns change some other way (a reload).
 */
export function useSecretDetectors(
  api: Pick<Api, 'skippedSecrets'>,
  form: () => SecretFields,
): {
  counts: Ref<SkippedSecrets | null>;
  patternsText: Ref<string>;
  setPatternsText: (text: string) => void;
  refreshCounts: () => Promise<void>;
} {
  const counts = ref<SkippedSecrets | null>(null);
  const patternsText = ref(patternsToText(listOf(form().secretPatterns)));

  watch(
    () => listOf(form().secretPatterns),
    (patterns) => {
      if (!sameList(patterns, patternsFromText(patternsText.value))) {
        patternsText.value = patternsToText(patterns);
      }
    },
  );

  function setPatternsText(text: string): void {
    patternsText.value = text;
    form().secretPatterns = patternsFromText(text);
  }

  async function refreshCounts(): Promise<void> {
    try {
      counts.value = await api.skippedSecrets();
    } catch {
      // An older core has no counts: the section shows none rather than zeros.
      counts.value = null;
    }
  }

  onMounted(() => void refreshCounts());
  return { counts, patternsText, setPatternsText, refreshCounts };
}

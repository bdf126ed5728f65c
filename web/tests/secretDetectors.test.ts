// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Settings } from '../src/api/types';
import {
  SECRET_DETECTORS,
  isDetectorOn,
  patternsFromText,
  patternsToText,
  setDetectorOn,
  skippedText,
} from '../src/views/settings/useSecretDetectors';

type SecretFields = Pick<Settings, 'secretDetectorsOff' | 'secretPatterns'>;

describe('secret detector choices', () => {
  it('lists the five detectors in the order the core runs them', () => {
    expect(SECRET_DETECTORS.map((d) => d.id)).toEqual(['private-key', 'jwt', 'token', 'card', 'custom']);
  });

  it.each([
    ['turning one off appends it', ['card'], 'jwt', false, ['card', 'jwt']],
    ['turning one off twice keeps one entry', ['jwt'], 'jwt', false, ['jwt']],
    ['turning one on removes it and keeps the order', ['card', 'jwt', 'custom'], 'jwt', true, ['card', 'custom']],
    ['turning on one that is on changes nothing', ['card'], 'token', true, ['card']],
  ] as const)('%s', (_name, before, id, on, after) => {
    const settings: SecretFields = { secretDetectorsOff: [...before], secretPatterns: [] };
    setDetectorOn(settings, id, on);
    expect(settings.secretDetectorsOff).toEqual(after);
    expect(isDetectorOn(settings, id)).toBe(on);
  });

  it('takes settings without the lists (an older core) as every detector on', () => {
    const settings = {} as SecretFields;
    expect(SECRET_DETECTORS.every((d) => isDetectorOn(settings, d.id))).toBe(true);
    setDetectorOn(settings, 'card', false);
    expect(settings.secretDetectorsOff).toEqual(['card']);
  });
});

describe('pattern text', () => {
  it.each([
    ['one per line', 'a\nb', ['a', 'b']],
    ['Windows line ends', 'a\r\nb\r\n', ['a', 'b']],
    ['blank lines are no patterns', '\n  \na\n\t\n', ['a']],
    ['blanks inside a line are kept', ' a b ', [' a b ']],
    ['nothing', '', []],
  ])('%s', (_name, text, patterns) => {
    expect(patternsFromText(text)).toEqual(patterns);
  });

  it('writes one pattern per line', () => {
    expect(patternsToText(['a', '\\d{4}'])).toBe('a\n\\d{4}');
    expect(patternsFromText(patternsToText(['x', 'y']))).toEqual(['x', 'y']);
  });

  it('words the count', () => {
    expect(skippedText(0)).toBe('本次启动已跳过 0 条');
    expect(skippedText(27)).toBe('本次启动已跳过 27 条');
  });
});

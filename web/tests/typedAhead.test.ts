import { describe, expect, it } from 'vitest';
import { typedAheadFromPayload } from '../src/state/typedAhead';

describe('typed-ahead payload', () => {
  it.each([
    ['whole', { text: 'quokka', caret: 3, enter: true }, { text: 'quokka', caret: 3, enter: true }],
    ['caret past the end', { text: 'ab', caret: 9 }, { text: 'ab', caret: 2, enter: false }],
    ['negative caret', { text: 'ab', caret: -1 }, { text: 'ab', caret: 0, enter: false }],
    ['no caret: the end', { text: '拾页', enter: 'yes' }, { text: '拾页', caret: 2, enter: false }],
    ['fractional caret: the end', { text: 'abc', caret: 1.5 }, { text: 'abc', caret: 3, enter: false }],
    ['empty text', { text: '', caret: 0, enter: false }, { text: '', caret: 0, enter: false }],
    ['text of the wrong type', { text: 5 }, null],
    ['not an object', 'quokka', null],
    ['null', null, null],
  ])('%s', (_name, payload, expected) => {
    expect(typedAheadFromPayload(payload)).toEqual(expected);
  });
});

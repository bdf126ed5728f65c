// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EntryRow } from '../src/api/types';
import { clockText, isWeekKey } from '../src/lib/display';
import { entryAsHit, entryHeading, entryPreview, hitKey, tagsLabel, tagsText } from '../src/lib/entries';
import { highlightPieces } from '../src/lib/highlight';
import { pageCount, pageOf, pagerText } from '../src/lib/pager';
import { entry as entryRow } from './entryRows';

const marked = (text: string, query: string): string =>
  highlightPieces(text, query)
    .map((p) => (p.hit ? `[${p.text}]` : p.text))
    .join('');

describe('highlighting', () => {
  it.each([
    ['Rust and rust and RUST', 'rust', '[Rust] and [rust] and [RUST]'],
    ['f(x)+1 and f(x)+1', 'f(x)+', '[f(x)+]1 and [f(x)+]1'],
    ['a.b axb', 'a.b', '[a.b] axb'],
    ['price $5 ^ [x]', '[x]', 'price $5 ^ [[x]]'],
    ['back\\slash', '\\', 'back[\\]slash'],
    ['拾页拾页', '拾页', '[拾页][拾页]'],
    ['  padded  ', '  pad ', '  [pad]ded  '],
    ['nothing here', 'zzz', 'nothing here'],
    ['no query', '   ', 'no query'],
    ['<b>markup</b>', '<b>', '[<b>]markup</b>'],
  ])('%j with %j', (text, query, expected) => {
    expect(marked(text, query)).toBe(expected);
  });

  it('keeps the text as pieces of text', () => {
    expect(highlightPieces('', 'x')).toEqual([]);
    expect(highlightPieces('<img src=x onerror=1>', 'img')).toEqual([
      { text: '<', hit: false },
      { text: 'img', hit: true },
      { text: ' src=x onerror=1>', hit: false },
    ]);
  });
});

const entry = (over: Partial<EntryRow> = {}): EntryRow => entryRow(7, { rawContent: 'raw text', ...over });

describe('entries', () => {
  it.each([
    ['["工作","灵感"]', '工作, 灵感'],
    ['[]', ''],
    ['["a", 3]', 'a, 3'],
    ['"a,b"', ''],
    ['{"a":1}', ''],
    ['not json', ''],
    ['', ''],
    [null, ''],
  ])('tags %j read as %j', (stored, text) => {
    expect(tagsText(stored)).toBe(text);
  });

  it.each([
    ['["后端","消息队列"]', '#后端 #消息队列'],
    ['["灵感"]', '#灵感'],
    ['[]', ''],
    ['["", "  ", " a "]', '#a'],
    ['["a", 3]', '#a #3'],
    ['"a,b"', ''],
    ['{"a":1}', ''],
    ['a,b', ''],
    ['[', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('tags %j listed as %j', (stored, label) => {
    expect(tagsLabel(stored)).toBe(label);
  });

  it('headings and previews fall back to the raw text', () => {
    const long = '长'.repeat(50);
    expect(entryHeading(entry({ title: '标题' }))).toBe('标题');
    expect(entryHeading(entry({ title: '', rawContent: long }))).toBe('长'.repeat(40) + '…');
    expect(entryPreview(entry({ cleanContent: 'clean' }))).toBe('clean');
    expect(entryPreview(entry({ cleanContent: '', rawContent: 'x'.repeat(200) }))).toBe('x'.repeat(180) + '…');
  });

  it('an entry as a hit for the AI answer', () => {
    expect(entryAsHit(entry({ rawContent: '长'.repeat(50) }))).toEqual({
      docType: 'entry',
      docId: '7',
      title: '长'.repeat(40),
      content: '长'.repeat(50),
      category: '',
      tags: '',
      source: 'clipboard',
      createdAt: '2025-03-07 09:05:11',
      rank: 0,
    });
    const processed = entryAsHit(entry({ title: 'T', cleanContent: 'C', category: '代码', tags: '["x"]' }));
    expect(processed).toMatchObject({ title: 'T', content: 'C', category: '代码', tags: '["x"]' });
    expect(hitKey(processed)).toBe('entry:7');
  });
});

describe('pager and clock', () => {
  it.each([
    [0, 1, '1 / 1（共 0 条）'],
    [20, 1, '1 / 1（共 20 条）'],
    [21, 2, '1 / 2（共 21 条）'],
    [97, 5, '1 / 5（共 97 条）'],
  ])('%i items make %i pages', (total, pages, text) => {
    expect(pageCount(total)).toBe(pages);
    expect(pagerText(1, total)).toBe(text);
  });

  it('slices pages of 20', () => {
    const items = Array.from({ length: 45 }, (_, i) => i);
    expect(pageOf(items, 1)).toEqual(items.slice(0, 20));
    expect(pageOf(items, 3)).toEqual([40, 41, 42, 43, 44]);
    expect(pageOf(items, 4)).toEqual([]);
  });

  it('the clock shows local date and time, zero-padded', () => {
    expect(clockText(new Date(2025, 0, 2, 3, 4, 5))).toBe('2025-01-02 03:04:05');
    expect(clockText(new Date(2025, 11, 31, 23, 59, 59))).toBe('2025-12-31 23:59:59');
  });

  it.each([
    ['2025-W10', true],
    ['2025-03-07', false],
    ['2025-W1', false],
    ['2025-W10x', false],
  ])('%j is a week key: %j', (key, week) => {
    expect(isWeekKey(key)).toBe(week);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { installKeepHook, type KeepHookHost } from '../src/shell/keepHook';
import { PAGE_KEEP_VERSION } from '../src/state/keptText';
import { createPageKeep, type KeptPart } from '../src/state/pageKeep';

/** A part holding one value, recording what it was handed back. */
function holder(value: unknown) {
  const restored: unknown[] = [];
  const part: KeptPart = {
    save: () => value,
    restore: (kept) => {
      restored.push(kept);
    },
  };
  return { part, restored };
}

describe('page keep', () => {
  it('keeps every part under its name and hands each its own value back', () => {
    const before = createPageKeep();
    before.register('frame', holder({ view: 'browse', compact: false }).part);
    before.register('search', holder({ query: '咖啡', note: '第一行\n第二行' }).part);
    before.register('empty', holder(undefined).part);
    const text = before.save();
    expect(JSON.parse(text!)).toEqual({
      version: PAGE_KEEP_VERSION,
      parts: { frame: { view: 'browse', compact: false }, search: { query: '咖啡', note: '第一行\n第二行' } },
    });

    const after = createPageKeep();
    const frame = holder(null);
    const search = holder(null);
    after.register('frame', frame.part);
    after.register('search', search.part);
    after.restore(text);
    expect(frame.restored).toEqual([{ view: 'browse', compact: false }]);
    expect(search.restored).toEqual([{ query: '咖啡', note: '第一行\n第二行' }]);
  });

  it('keeps nothing when no part has anything, and leaves out a released part', () => {
    const keep = createPageKeep();
    expect(keep.save()).toBeNull();
    const release = keep.register('search', holder({ query: 'q' }).part);
    keep.register('frame', holder({ view: 'search' }).part);
    release();
    expect(Object.keys(JSON.parse(keep.save()!).parts)).toEqual(['frame']);
  });

  it('hands a value to the first part registered later under its name, and only to it', () => {
    const keep = createPageKeep();
    keep.restore(JSON.stringify({ version: PAGE_KEEP_VERSION, parts: { browse: { page: 3 } } }));
    const first = holder(null);
    const again = holder(null);
    const release = keep.register('browse', first.part);
    expect(first.restored).toEqual([{ page: 3 }]);
    release();
    keep.register('browse', again.part);
    expect(again.restored).toEqual([]);
  });

  it.each([
    ['no text', null],
    ['an empty text', ''],
    ['not JSON', '{"version":1,'],
    ['an array', '[1,2]'],
    ['another version', JSON.stringify({ version: PAGE_KEEP_VERSION + 1, parts: { search: { query: 'q' } } })],
    ['no version', JSON.stringify({ parts: { search: { query: 'q' } } })],
    ['parts that are a list', JSON.stringify({ version: PAGE_KEEP_VERSION, parts: [{ query: 'q' }] })],
    ['a plain string', JSON.stringify('search')],
  ])('ignores %s, now and for parts registered later', (_what, text) => {
    const keep = createPageKeep();
    const now = holder(null);
    keep.register('search', now.part);
    keep.restore(text);
    const later = holder(null);
    keep.register('browse', later.part);
    expect([now.restored, later.restored]).toEqual([[], []]);
  });

  it('a part that fails to save or restore costs only itself', () => {
    const keep = createPageKeep();
    keep.register('throws', {
      save: () => {
        throw new Error('broken');
      },
      restore: () => {
        throw new Error('broken');
      },
    });
    keep.register('bigint', holder({ n: 1n }).part);
    keep.register('search', holder({ query: 'q' }).part);
    const text = keep.save();
    expect(JSON.parse(text!).parts).toEqual({ search: { query: 'q' } });

    const search = holder(null);
    const after = createPageKeep();
    after.register('throws', { save: () => null, restore: () => { throw new Error('broken'); } });
    after.register('search', search.part);
    after.restore(JSON.stringify({ version: PAGE_KEEP_VERSION, parts: { throws: 1, search: { query: 'q' } } }));
    expect(search.restored).toEqual([{ query: 'q' }]);
  });

  it('installs the shell hook, which never throws, and removes only its own', () => {
    const host: KeepHookHost = {};
    const keep = createPageKeep();
    keep.register('frame', holder({ view: 'about' }).part);
    const remove = installKeepHook(host, keep);
    expect(JSON.parse(host.shiyeKeepPageState!()!).parts).toEqual({ frame: { view: 'about' } });

    const failing = installKeepHook(host, {
      save: () => {
        throw new Error('broken');
      },
    });
    expect(host.shiyeKeepPageState!()).toBeNull();
    remove();
    expect(host.shiyeKeepPageState).toBeDefined();
    failing();
    expect(host.shiyeKeepPageState).toBeUndefined();
  });
});

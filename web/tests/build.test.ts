// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { build, type Rollup } from 'vite';

// The built page as the desktop shell serves it: one classic script, one style sheet, fixed
// names, the channel script first, nothing inline.
describe('production build', () => {
  it('emits index.html, assets/index.js and assets/index.css as the shell expects', async () => {
    const result = await build({ logLevel: 'silent', build: { write: false } });
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const files = outputs.flatMap((o) => o.output);
    expect(files.map((f) => f.fileName).sort()).toEqual(['assets/index.css', 'assets/index.js', 'index.html']);

    const source = (name: string): string => {
      const file = files.find((f) => f.fileName === name)!;
      return file.type === 'chunk' ? file.code : String(file.source);
    };
    const html = source('index.html');
    expect(html).toMatch(/<html lang="zh-CN"/);
    expect(html).toContain('<title>拾页</title>');
    expect(html).toContain(
      `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' shiye://app data:; font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'" />`,
    );
    const scripts = html.match(/<script\b[^>]*>[^<]*<\/script>/g);
    expect(scripts).toEqual(['<script src="/qwebchannel.js"></script>', '<script defer src="/assets/index.js"></script>']);
    expect(html.match(/<link\b[^>]*>/g)).toEqual(['<link rel="stylesheet" href="/assets/index.css">']);
    expect(html).not.toMatch(/type="module"|crossorigin|modulepreload|<style/);

    const js = source('assets/index.js');
    expect(js).not.toMatch(/^\s*(import|export)\b|import\.meta|modulepreload/m);
    expect(js.trimStart().startsWith('(function')).toBe(true);
    expect(source('assets/index.css')).toMatch(/--accent:\s*#ffea00/);
  }, 60_000);
});

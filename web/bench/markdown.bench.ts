// @vitest-environment node
// How long the report renderer takes on 1 MB reports built to defeat it. The aim is 50 ms or
// less per report on the machines the app runs on. Run with `npm run bench`; the tests never
// time anything.
import { bench, describe } from 'vitest';
import { renderMarkdown } from '../src/lib/markdown';

const MB = 1 << 20;

/** `unit` repeated to exactly 1 MB (in UTF-16 code units, as the renderer counts). */
const fill = (unit: string): string => unit.repeat(Math.ceil(MB / unit.length)).slice(0, MB);

const reports: Record<string, string> = {
  'a line of "["': fill('['),
  'links never closed': fill('[](http://'),
  '"[" sharing one far "]"': '['.repeat(MB / 2) + '](http://' + 'a'.repeat(MB / 2),
  'a line of "*"': fill('*'),
  '"**" never closed on its line': fill('**a\u2028'),
  'backticks after text': 'x' + fill('`'),
  'a line of "#"': fill('#'),
  'heading marker, white space, a line break': '# a' + ' '.repeat(MB) + '\u2028b',
  'white space before text': ' '.repeat(MB) + 'x',
  'characters to escape': fill('&<>"'),
  'everyday text on one line': fill('今天 **完成** 了 `make` 与 [文档](https://a.io/q?a=1&b=2) <i> 的整理。'),
  'everyday text on many lines': fill('## 今天\n- **完成** 了 `make`\n- 见 [文档](https://a.io/q) 与 <i>\n\n正文。\n'),
};

describe('render a 1 MB report', () => {
  for (const [name, text] of Object.entries(reports)) {
    bench(name, () => {
      renderMarkdown(text);
    });
  }
});

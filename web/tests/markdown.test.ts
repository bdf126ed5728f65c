// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { escapeHtml, isSpace, openableAddress, renderInline, renderMarkdown } from '../src/lib/markdown';

const link = (address: string, text: string): string =>
  `<a href="${address}" target="_blank" rel="noopener noreferrer">${text}</a>`;

// One line of everyday report text, what it becomes, and how many make a 1 MB line.
const ONE_LINE = '今天 **完成** 了 `make` 与 [文档](https://a.io/q?a=1&b=2) <i> 的整理。';
const ONE_LINE_HTML =
  '今天 <strong>完成</strong> 了 <code>make</code> 与 ' + link('https://a.io/q?a=1&amp;b=2', '文档') + ' &lt;i&gt; 的整理。';
const IN_1MB = Math.ceil((1 << 20) / ONE_LINE.length);

describe('report renderer', () => {
  it.each([
    ['headings 1–4', '# a\n## b\n### c\n#### d', '<h1>a</h1>\n<h2>b</h2>\n<h3>c</h3>\n<h4>d</h4>'],
    ['five "#" is a paragraph', '##### x', '<p>##### x</p>'],
    ['"#" without white space is a paragraph', '#tag', '<p>#tag</p>'],
    ['heading text keeps its inline form', '##   **粗** `c`', '<h2><strong>粗</strong> <code>c</code></h2>'],
    ['bullets', '- a\n* b', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>'],
    ['numbered items become bullets', '1. one\n2. two', '<ul>\n<li>one</li>\n<li>two</li>\n</ul>'],
    ['a blank line ends a list', '- a\n\n- b', '<ul>\n<li>a</li>\n</ul>\n\n<ul>\n<li>b</li>\n</ul>'],
    ['a paragraph ends a list', '- a\ntext', '<ul>\n<li>a</li>\n</ul>\n<p>text</p>'],
    ['"-" without white space is text', '-a', '<p>-a</p>'],
    ['rule', 'x\n---\n  -----  ', '<p>x</p>\n<hr />\n<hr />'],
    ['rule closes a list', '- a\n---', '<ul>\n<li>a</li>\n</ul>\n<hr />'],
    ['code block', '```js\n<b>&"x"\n```', '<pre>\n&lt;b&gt;&amp;&quot;x&quot;\n</pre>'],
    ['code block closes a list', '- a\n```\nx\n```', '<ul>\n<li>a</li>\n</ul>\n<pre>\nx\n</pre>'],
    ['markup in a code block stays text', '```\n# not a heading\n- no list\n```', '<pre>\n# not a heading\n- no list\n</pre>'],
    ['code block still open at the end is closed', '```\nx', '<pre>\nx\n</pre>'],
    ['list open at the end is closed', '- a', '<ul>\n<li>a</li>\n</ul>'],
    ['CRLF and trailing white space', 'a  \r\n- b\t\r\n', '<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n'],
    ['blank line is an empty piece', 'a\n\nb', '<p>a</p>\n\n<p>b</p>'],
    ['block quote stays text', '> quoted', '<p>&gt; quoted</p>'],
    ['empty text', '', ''],
    // Long lines built to make a backtracking matcher try every start against the whole rest.
    ['a line of "["', '['.repeat(1e5), `<p>${'['.repeat(1e5)}</p>`],
    ['links never closed', '[](http://'.repeat(1e4), `<p>${'[](http://'.repeat(1e4)}</p>`],
    ['"[" sharing one far "]": the first one links', '['.repeat(1e5) + '](http://a)', `<p>${link('http://a', '['.repeat(99999))}</p>`],
    ['"[" sharing one far "]" without ")"', '['.repeat(1e5) + '](http://' + 'a'.repeat(1e5), `<p>${'['.repeat(1e5)}](http://${'a'.repeat(1e5)}</p>`],
    ['a line of "*"', '*'.repeat(1e5), `<p>${'<strong>*</strong>'.repeat(2e4)}</p>`],
    ['"**" never closed on its line', '**a\u2028'.repeat(3e4) + 'b', `<p>${'**a\u2028'.repeat(3e4)}b</p>`],
    ['backticks that hold nothing', 'x' + '`'.repeat(1e5), `<p>x${'`'.repeat(1e5)}</p>`],
    ['many code spans', '`a'.repeat(5e4), `<p>${'<code>a</code>a'.repeat(25000)}</p>`],
    ['a line of "#"', '#'.repeat(1e5), `<p>${'#'.repeat(1e5)}</p>`],
    ['heading marker, long white space, a line break', '# a' + ' '.repeat(1e5) + '\u2028b', `<p># a${' '.repeat(1e5)}\u2028b</p>`],
    ['heading after long white space', '#' + ' '.repeat(1e5) + 'x', '<h1>x</h1>'],
    ['list marker, long white space, a line break', '- a' + '\t'.repeat(1e5) + '\u2029b', `<p>- a${'\t'.repeat(1e5)}\u2029b</p>`],
    ['a line of white space', ' '.repeat(1e5), ''],
    ['text after long white space', ' '.repeat(1e5) + 'x', `<p>${' '.repeat(1e5)}x</p>`],
    ['rule after long white space', ' '.repeat(1e5) + '---', '<hr />'],
    ['one line of 1 MB', ONE_LINE.repeat(IN_1MB), `<p>${ONE_LINE_HTML.repeat(IN_1MB)}</p>`],
  ])('%s', (_name, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  // The rules as plain patterns: fine for short lines, far too slow for long ones.
  const patternInline = (line: string): string =>
    escapeHtml(line)
      .replace(/`([^`]+)`/g, '<code>$1</code>')
      .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
      .replace(/\[([^\]]*)\]\((https?:\/\/[^\s)]*)\)/g, '<a href="$2" target="_blank" rel="noopener noreferrer">$1</a>');
  const patternBlock = (line: string): string | null => {
    const heading = /^(#{1,4})\s+(.*)$/.exec(line);
    if (heading) return `<h${heading[1]!.length}>${patternInline(heading[2]!)}</h${heading[1]!.length}>`;
    if (/^-{3,}$/.test(line.trim())) return '<hr />';
    const item = /^(?:[-*]|[0-9]+\.)\s+(.*)$/.exec(line);
    return item ? `<li>${patternInline(item[1]!)}</li>` : null;
  };
  /** A whole report, line by line, with the block rules as patterns. */
  const patternReport = (text: string): string => {
    const out: string[] = [];
    let inCode = false;
    let inList = false;
    for (const line of text.split('\n').map((raw) => raw.trimEnd())) {
      const block = line.startsWith('```') || inCode ? null : patternBlock(line);
      const isItem = block?.startsWith('<li>') ?? false;
      if (inList && !isItem && !(inCode && !line.startsWith('```'))) {
        out.push('</ul>');
        inList = false;
      }
      if (line.startsWith('```')) {
        out.push(inCode ? '</pre>' : '<pre>');
        inCode = !inCode;
      } else if (inCode) {
        out.push(escapeHtml(line));
      } else if (isItem && !inList) {
        out.push('<ul>', block!);
        inList = true;
      } else {
        out.push(block ?? (line === '' ? '' : `<p>${patternInline(line)}</p>`));
      }
    }
    if (inCode) out.push('</pre>');
    if (inList) out.push('</ul>');
    return out.join('\n');
  };
  const pieces = ['[', ']', '(', ')', '*', '**', '`', '#', '-', ' ', '\t', '\r', '\u2028', '\u3000', 'a', '拾', 'http://', 'https://', 'HTTP://', '1.', '&', '"', '<'];
  /** Random text from `parts`, the same on every run. */
  const randomTexts = (parts: string[], count: number, maxParts: number): string[] => {
    let seed = 7;
    const next = (n: number): number => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 16) % n;
    };
    return Array.from({ length: count }, () => {
      let text = '';
      for (let k = 1 + next(maxParts); k > 0; k--) text += parts[next(parts.length)]!;
      return text;
    });
  };

  it('gives what the rules written as patterns give, on short random lines', () => {
    for (const raw of randomTexts(pieces, 20000, 12)) {
      const line = raw.trimEnd();
      if (line === '' || line.startsWith('```')) continue;
      const block = patternBlock(line);
      const expected = block === null ? `<p>${patternInline(line)}</p>` : block.startsWith('<li>') ? `<ul>\n${block}\n</ul>` : block;
      expect({ line, html: renderMarkdown(line) }).toEqual({ line, html: expected });
      expect({ line, html: renderInline(line) }).toEqual({ line, html: patternInline(line) });
    }
  });

  it('gives what the patterns give, line by line, on short random reports', () => {
    const blocks = ['\n', '\n', '\r\n', '```', '- ', '* ', '2. ', '# ', '### ', '---', '`x`', '**b**', '[t](http://u)'];
    for (const text of randomTexts([...pieces, ...blocks], 20000, 30)) {
      expect({ text, html: renderMarkdown(text) }).toEqual({ text, html: patternReport(text) });
    }
  });

  it('counts as white space exactly what patterns do', () => {
    const differ: number[] = [];
    for (let code = 0; code < 0x10000; code++) {
      if (isSpace(code) !== /\s/.test(String.fromCharCode(code))) differ.push(code);
    }
    expect(differ).toEqual([]);
  });
});

describe('inline form', () => {
  it.each([
    ['code', 'run `ls -l` now', 'run <code>ls -l</code> now'],
    ['strong', 'a **b** c **d**', 'a <strong>b</strong> c <strong>d</strong>'],
    ['markup escaped', '<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['script escaped', '<script>x</script>', '&lt;script&gt;x&lt;/script&gt;'],
    ['entities escaped', 'a & b', 'a &amp; b'],
    [
      'http link',
      '[站点](http://example.com/a?b=1&c=2)',
      '<a href="http://example.com/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">站点</a>',
    ],
    ['https link', '[s](https://x.io)', '<a href="https://x.io" target="_blank" rel="noopener noreferrer">s</a>'],
    ['javascript: not linked', '[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    ['data: not linked', '[x](data:text/html,hi)', '[x](data:text/html,hi)'],
    ['spaced address not linked', '[x](http://a.com/b c)', '[x](http://a.com/b c)'],
    ['relative address not linked', '[x](/etc/passwd)', '[x](/etc/passwd)'],
    [
      'a quote cannot leave the attribute',
      '[x](http://a.com/"onmouseover="alert(1))',
      '<a href="http://a.com/&quot;onmouseover=&quot;alert(1" target="_blank" rel="noopener noreferrer">x</a>)',
    ],
  ])('%s', (_name, input, html) => {
    expect(renderInline(input)).toBe(html);
  });
});

describe('links the shell opens', () => {
  // The shell opens a text only when it starts with exactly "https://" or "http://": a link
  // drawn for anything else would end in an error when clicked.
  it.each([
    ['plain http', '[x](http://a.io/p)', 'http://a.io/p'],
    ['plain https', '[x](https://a.io/p)', 'https://a.io/p'],
    ['upper-case scheme', '[x](HTTPS://A.IO/P)', null],
    ['mixed-case scheme', '[x](Http://a.io)', null],
    ['leading blank', '[x]( https://a.io)', null],
    ['javascript:', '[x](javascript:alert(1))', null],
    ['relative', '[x](a.io/p)', null],
  ])('%s', (_name, input, address) => {
    const html = renderInline(input);
    if (address === null) {
      expect(html).toBe(escapeHtml(input));
    } else {
      expect(html).toBe(link(address, 'x'));
      expect(openableAddress(address)).toBe(address);
    }
  });
});

describe('openable link addresses', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['http://example.com', 'http://example.com'],
    ['HTTP://EXAMPLE.COM', null],
    ['Https://example.com', null],
    [' https://example.com', null],
    ['https://', null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['http://a b', null],
    ['', null],
    [null, null],
  ])('%j → %j', (href, expected) => {
    expect(openableAddress(href)).toBe(expected);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { openableAddress, renderInline, renderMarkdown } from '../src/lib/markdown';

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
  ])('%s', (_name, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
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

describe('openable link addresses', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['HTTP://EXAMPLE.COM', 'HTTP://EXAMPLE.COM'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['http://a b', null],
    ['', null],
    [null, null],
  ])('%j → %j', (href, expected) => {
    expect(openableAddress(href)).toBe(expected);
  });
});

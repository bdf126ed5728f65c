// The small Markdown subset reports are written in, turned into HTML. Every character that
// comes from the text is escaped before any markup is added, so a report can never inject
// markup or script; links are made only for the addresses the shell agrees to open.
//
// A report is written by the AI and may hold anything, including one enormous line, so every
// rule below is a forward scan: no rule looks at a character more than a fixed number of times
// (a backtracking pattern would try every "[" against the whole rest of the line).

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text: string): string {
  // One pass; the pattern is a single character, so each position is looked at once.
  return text.replace(/[&<>"]/g, (char) => ENTITIES[char]!);
}

/** White space as the rules count it: the characters of "\s" in a JavaScript pattern. */
export function isSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** The characters that end a line of text (a strong span or a heading never crosses one). */
function isLineBreak(code: number): boolean {
  return code === 0x0a || code === 0x0d || code === 0x2028 || code === 0x2029;
}

/** The first line break at or after `from`, or `text.length`. */
function lineBreakFrom(text: string, from: number): number {
  let i = from;
  while (i < text.length && !isLineBreak(text.charCodeAt(i))) i++;
  return i;
}

/** The first white space or ")" at or after `from`, or `text.length`. */
function addressEndFrom(text: string, from: number): number {
  let i = from;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (code === 0x29 /* ) */ || isSpace(code)) break;
    i++;
  }
  return i;
}

// The rules below find what they need with searches that only move forward: a position found
// stays the answer for every later start before it, so each character is looked at a fixed
// number of times however the markers fall.

/** `code` spans: a backtick, at least one other character, the next backtick. */
function codeSpans(text: string): string {
  let out = '';
  let done = 0;
  let open = text.indexOf('`');
  while (open !== -1) {
    const close = text.indexOf('`', open + 1);
    if (close === -1) break;
    if (close === open + 1) {
      // Two backticks in a row hold nothing; the second may still open a span.
      open = close;
      continue;
    }
    out += text.slice(done, open) + '<code>' + text.slice(open + 1, close) + '</code>';
    done = close + 1;
    open = text.indexOf('`', done);
  }
  return done === 0 ? text : out + text.slice(done);
}

/** **strong** spans: "**", at least one character on the same line, the next "**". */
function strongSpans(text: string): string {
  let open = text.indexOf('**');
  if (open === -1) return text;
  let out = '';
  let done = 0;
  let close = -1; // the first "**" at or after open + 3
  let lineBreak = -1; // the first line break at or after open + 2
  while (open !== -1) {
    if (close < open + 3) {
      close = text.indexOf('**', open + 3);
      // No "**" after this one: none after a later one either.
      if (close === -1) break;
    }
    if (lineBreak < open + 2) lineBreak = lineBreakFrom(text, open + 2);
    if (lineBreak < close) {
      open = text.indexOf('**', open + 1);
      continue;
    }
    out += text.slice(done, open) + '<strong>' + text.slice(open + 2, close) + '</strong>';
    done = close + 2;
    open = text.indexOf('**', done);
  }
  return done === 0 ? text : out + text.slice(done);
}

// The shell opens an address only when it starts with exactly one of these (letter case
// included, nothing trimmed); a link it would refuse is left as text.
const SCHEMES = ['https://', 'http://'];

function schemeLength(text: string, at: number): number {
  for (const scheme of SCHEMES) if (text.startsWith(scheme, at)) return scheme.length;
  return 0;
}

/**
 * [text](address) links, matched on the escaped text: the text runs to the first "]", the
 * address holds no white space and no ")".
 */
function links(text: string): string {
  let open = text.indexOf('[');
  if (open === -1) return text;
  let out = '';
  let done = 0;
  let close = -1; // the first "]" after open
  let end = -1; // where the address after that "]" ends, -1 when there is none
  let endOf = -1; // the "]" that `end` belongs to
  let stop = -1; // the first white space or ")" at or after some address start
  while (open !== -1) {
    if (close <= open) {
      close = text.indexOf(']', open + 1);
      if (close === -1) break;
    }
    // Every "[" before this "]" shares it and so the same address: look at it once.
    if (endOf !== close) {
      endOf = close;
      end = -1;
      const scheme = text.charCodeAt(close + 1) === 0x28 /* ( */ ? schemeLength(text, close + 2) : 0;
      if (scheme > 0) {
        const start = close + 2 + scheme;
        if (stop < start) stop = addressEndFrom(text, start);
        if (text.charCodeAt(stop) === 0x29) end = stop;
      }
    }
    if (end === -1) {
      open = text.indexOf('[', open + 1);
      continue;
    }
    out +=
      text.slice(done, open) +
      `<a href="${text.slice(close + 2, end)}" target="_blank" rel="noopener noreferrer">${text.slice(open + 1, close)}</a>`;
    done = end + 1;
    open = text.indexOf('[', done);
  }
  return done === 0 ? text : out + text.slice(done);
}

/** The inline markup of a line that is already escaped. */
function inlineMarkup(escaped: string): string {
  return links(strongSpans(codeSpans(escaped)));
}

/** One line's inline form: escaped text with code spans, strong text and safe links. */
export function renderInline(line: string): string {
  return inlineMarkup(escapeHtml(line));
}

/** The text after a block marker that ends at `markerEnd`: white space, then the rest. */
function afterMarker(line: string, markerEnd: number): string | null {
  let start = markerEnd;
  while (start < line.length && isSpace(line.charCodeAt(start))) start++;
  if (start === markerEnd) return null;
  // The rest is one line of text; a line break inside it leaves the whole line a paragraph.
  for (let i = start; i < line.length; i++) if (isLineBreak(line.charCodeAt(i))) return null;
  return line.slice(start);
}

/** "#" to "####", white space, the heading's text. */
function headingOf(line: string): { level: number; text: string } | null {
  let level = 0;
  while (level < line.length && line.charCodeAt(level) === 0x23 /* # */) level++;
  if (level === 0 || level > 4) return null;
  const text = afterMarker(line, level);
  return text === null ? null : { level, text };
}

const isDigit = (code: number): boolean => code >= 0x30 && code <= 0x39;

/** "-", "*" or "12.", white space, the item's text. */
function listItemOf(line: string): string | null {
  const first = line.charCodeAt(0);
  if (first === 0x2d /* - */ || first === 0x2a /* * */) return afterMarker(line, 1);
  let digits = 0;
  while (digits < line.length && isDigit(line.charCodeAt(digits))) digits++;
  if (digits === 0 || line.charCodeAt(digits) !== 0x2e /* . */) return null;
  return afterMarker(line, digits + 1);
}

/** Three or more "-" and nothing else but white space before them (the line has none after). */
function isRule(line: string): boolean {
  let i = 0;
  while (i < line.length && isSpace(line.charCodeAt(i))) i++;
  if (line.length - i < 3) return false;
  for (; i < line.length; i++) if (line.charCodeAt(i) !== 0x2d /* - */) return false;
  return true;
}

/** The whole report as HTML blocks joined by "\n". */
export function renderMarkdown(text: string): string {
  const out: string[] = [];
  let inCode = false;
  let inList = false;
  const closeList = (): void => {
    if (inList) {
      out.push('</ul>');
      inList = false;
    }
  };

  // Escaping leaves line ends, white space and every marker alone, so the whole text is
  // escaped at once (far cheaper than line by line) and the rules read the escaped lines.
  for (const rawLine of escapeHtml(text).split('\n')) {
    // Also drops the "\r" of a CRLF line end.
    const line = rawLine.trimEnd();
    if (line.startsWith('```')) {
      if (inCode) {
        out.push('</pre>');
        inCode = false;
      } else {
        closeList();
        out.push('<pre>');
        inCode = true;
      }
      continue;
    }
    if (inCode) {
      out.push(line);
      continue;
    }
    const heading = headingOf(line);
    if (heading) {
      closeList();
      out.push(`<h${heading.level}>${inlineMarkup(heading.text)}</h${heading.level}>`);
      continue;
    }
    if (isRule(line)) {
      closeList();
      out.push('<hr />');
      continue;
    }
    const item = listItemOf(line);
    if (item !== null) {
      if (!inList) {
        out.push('<ul>');
        inList = true;
      }
      out.push(`<li>${inlineMarkup(item)}</li>`);
      continue;
    }
    closeList();
    out.push(line === '' ? '' : `<p>${inlineMarkup(line)}</p>`);
  }
  if (inCode) out.push('</pre>');
  closeList();
  return out.join('\n');
}

/** The address a rendered link may open: one the shell accepts, anything else is refused. */
export function openableAddress(href: string | null): string | null {
  if (href === null) return null;
  const scheme = schemeLength(href, 0);
  if (scheme === 0 || href.length === scheme) return null;
  return addressEndFrom(href, scheme) === href.length ? href : null;
}

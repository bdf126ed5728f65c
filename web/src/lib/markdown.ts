// The small Markdown subset reports are written in, turned into HTML. Every character that
// comes from the text is escaped as it is written, so a report can never inject markup or
// script; links are made only for the addresses the shell agrees to open.
//
// A report is written by the AI and may hold anything, including one enormous line, so every
// rule below is a forward scan: no rule looks at a character more than a fixed number of times
// (a backtracking pattern would try every "[" against the whole rest of the line). The HTML is
// written into one growing buffer of UTF-16 code units and becomes a string once, at the end:
// building it from many small strings spent most of the time collecting them again.

const BACKTICK = 0x60;
const HASH = 0x23;
const DASH = 0x2d;
const STAR = 0x2a;
const DOT = 0x2e;
const OPEN_PAREN = 0x28;
const CLOSE_PAREN = 0x29;
const NEWLINE = 0x0a;

/** Markup to write, as code units. */
type Markup = Uint16Array;
const markup = (html: string): Markup => Uint16Array.from(html, (char) => char.charCodeAt(0));

const LINE_END = markup('\n');
const element = (name: string): { open: Markup; close: Markup } => ({
  open: markup(`<${name}>`),
  close: markup(`</${name}>`),
});
const PARAGRAPH = element('p');
const LIST = element('ul');
const ITEM = element('li');
const PRE = element('pre');
const CODE = element('code');
const STRONG = element('strong');
const HEADINGS = [1, 2, 3, 4].map((level) => element(`h${level}`));
const RULE = markup('<hr />');
const LINK_START = markup('<a href="');
const LINK_ADDRESS_END = markup('" target="_blank" rel="noopener noreferrer">');
const LINK_END = markup('</a>');

/** The escaped form of each character that could start or end markup, by character code. */
const ENTITIES: (Markup | null)[] = new Array<Markup | null>(0x40).fill(null);
ENTITIES[0x26] = markup('&amp;');
ENTITIES[0x3c] = markup('&lt;');
ENTITIES[0x3e] = markup('&gt;');
ENTITIES[0x22] = markup('&quot;');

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
  return code === NEWLINE || code === 0x0d || code === 0x2028 || code === 0x2029;
}

// The buffer holds code units in the machine's byte order; the decoder must read the same.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const decoder = new TextDecoder(LITTLE_ENDIAN ? 'utf-16le' : 'utf-16be');

/**
 * HTML being written: markup as given, text escaped. (A lone surrogate would come out as
 * U+FFFD; text from the bridge holds none, it arrives as UTF-8.)
 */
class HtmlWriter {
  private units: Uint16Array;
  private length = 0;
  private blocks = 0;

  constructor(expected: number) {
    this.units = new Uint16Array(Math.max(64, expected));
  }

  /** Room for `count` more code units. */
  private reserve(count: number): void {
    const needed = this.length + count;
    if (needed <= this.units.length) return;
    let size = this.units.length * 2;
    while (size < needed) size *= 2;
    const grown = new Uint16Array(size);
    grown.set(this.units.subarray(0, this.length));
    this.units = grown;
  }

  markup(html: Markup): void {
    this.reserve(html.length);
    const units = this.units;
    let at = this.length;
    for (let i = 0; i < html.length; i++) units[at++] = html[i]!;
    this.length = at;
  }

  /** `source[from, to)` escaped. */
  text(source: string, from: number, to: number): void {
    this.reserve(to - from);
    let units = this.units;
    let at = this.length;
    for (let i = from; i < to; i++) {
      const code = source.charCodeAt(i);
      const entity = code < 0x40 ? ENTITIES[code]! : null;
      if (entity === null) {
        units[at++] = code;
        continue;
      }
      if (at + entity.length + (to - i) > units.length) {
        this.length = at;
        this.reserve(entity.length + (to - i));
        units = this.units;
      }
      for (let k = 0; k < entity.length; k++) units[at++] = entity[k]!;
    }
    this.length = at;
  }

  /** Starts the next block: blocks are separated by "\n". */
  block(): void {
    if (this.blocks++ > 0) this.markup(LINE_END);
  }

  html(): string {
    return decoder.decode(this.units.subarray(0, this.length));
  }
}

/**
 * The next place a string occurs at or after a position, for a caller whose positions only
 * grow: the answer found stays the answer for every later position before it, so however the
 * lines fall the text is searched once.
 */
class Finder {
  private from = Number.MAX_SAFE_INTEGER;
  private found = -1;

  constructor(
    private readonly source: string,
    private readonly needle: string,
  ) {}

  /** Where `needle` next starts at or after `from` and ends by `to`, or -1. */
  next(from: number, to: number): number {
    if (from < this.from || (this.found !== -1 && from > this.found)) {
      this.from = from;
      this.found = this.source.indexOf(this.needle, from);
    }
    return this.found !== -1 && this.found + this.needle.length <= to ? this.found : -1;
  }
}

/** The first white space or ")" in [from, to), or `to`. */
function addressEndFrom(text: string, from: number, to: number): number {
  let i = from;
  while (i < to) {
    const code = text.charCodeAt(i);
    if (code === CLOSE_PAREN || isSpace(code)) break;
    i++;
  }
  return i;
}

/** The first line break in [from, to), or `to`. */
function lineBreakFrom(text: string, from: number, to: number): number {
  let i = from;
  while (i < to && !isLineBreak(text.charCodeAt(i))) i++;
  return i;
}

// The shell opens an address only when it starts with exactly one of these (letter case
// included, nothing trimmed); a link it would refuse is left as text.
const SCHEMES = ['https://', 'http://'];

function schemeLength(text: string, at: number, to: number): number {
  for (const scheme of SCHEMES) if (at + scheme.length <= to && text.startsWith(scheme, at)) return scheme.length;
  return 0;
}

const TAGS = [CODE.open, CODE.close, STRONG.open, STRONG.close];
const CODE_OPEN = 0;
const CODE_CLOSE = 1;
const STRONG_OPEN = 2;
const STRONG_CLOSE = 3;
/** How many characters of the text each tag stands in for. */
const TAG_WIDTHS = [1, 1, 2, 2];

/** A growing list of integers that keeps its storage from one line to the next. */
class IntList {
  private values = new Int32Array(64);
  size = 0;

  clear(): void {
    this.size = 0;
  }

  push(value: number): void {
    if (this.size === this.values.length) {
      const grown = new Int32Array(this.values.length * 2);
      grown.set(this.values);
      this.values = grown;
    }
    this.values[this.size++] = value;
  }

  get(index: number): number {
    return this.values[index]!;
  }
}

/** Marker characters replaced by a tag, in text order: position and tag, two entries a mark. */
class Marks extends IntList {
  get count(): number {
    return this.size >> 1;
  }

  add(at: number, tag: number): void {
    this.push(at);
    this.push(tag);
  }

  at(mark: number): number {
    return this.get(2 * mark);
  }

  tag(mark: number): number {
    return this.get(2 * mark + 1);
  }
}

/**
 * The inline rules of one line. Markers are found on the raw text: escaping adds none of the
 * characters a rule looks for, so they fall where they would in the escaped text. The rules
 * apply in turn — code spans, then strong spans, then links — and a later rule sees the tags
 * of an earlier one as plain characters, which they are to it: none holds a marker, a line
 * break or white space. So the code and strong tags are just written where their markers
 * stand, inside or around a link's text and address alike.
 */
class InlineRules {
  private readonly backticks: Finder;
  private readonly strongOpens: Finder;
  private readonly strongCloses: Finder;
  private readonly linkOpens: Finder;
  private readonly linkCloses: Finder;
  private readonly codeMarks = new Marks();
  private readonly strongMarks = new Marks();
  private readonly mergedMarks = new Marks();
  private marks = this.mergedMarks; // the marks of the line being written
  private readonly links = new IntList(); // "[" position, "]" position, ")" position, ...

  constructor(
    private readonly text: string,
    private readonly out: HtmlWriter,
  ) {
    this.backticks = new Finder(text, '`');
    this.strongOpens = new Finder(text, '**');
    this.strongCloses = new Finder(text, '**');
    this.linkOpens = new Finder(text, '[');
    this.linkCloses = new Finder(text, ']');
  }

  /** Writes `text[from, to)` (one line, or the end of one) with its inline markup. */
  write(from: number, to: number): void {
    this.findCodeSpans(from, to);
    this.findStrongSpans(from, to);
    this.mergeMarks();
    this.findLinks(from, to);
    this.writeWithLinks(from, to);
  }

  /** `code` spans: a backtick, at least one other character, the next backtick. */
  private findCodeSpans(from: number, to: number): void {
    const marks = this.codeMarks;
    marks.clear();
    let open = this.backticks.next(from, to);
    while (open !== -1) {
      const close = this.backticks.next(open + 1, to);
      if (close === -1) break;
      if (close === open + 1) {
        // Two backticks in a row hold nothing; the second may still open a span.
        open = close;
        continue;
      }
      marks.add(open, CODE_OPEN);
      marks.add(close, CODE_CLOSE);
      open = this.backticks.next(close + 1, to);
    }
  }

  /** **strong** spans: "**", at least one character on the same line, the next "**". */
  private findStrongSpans(from: number, to: number): void {
    const marks = this.strongMarks;
    marks.clear();
    let open = this.strongOpens.next(from, to);
    let close = -1; // the first "**" at or after open + 3
    let lineBreak = -1; // the first line break at or after open + 2
    while (open !== -1) {
      if (close < open + 3) {
        close = this.strongCloses.next(open + 3, to);
        // No "**" after this one: none after a later one either.
        if (close === -1) break;
      }
      if (lineBreak < open + 2) lineBreak = lineBreakFrom(this.text, open + 2, to);
      if (lineBreak < close) {
        open = this.strongOpens.next(open + 1, to);
        continue;
      }
      marks.add(open, STRONG_OPEN);
      marks.add(close, STRONG_CLOSE);
      open = this.strongOpens.next(close + 2, to);
    }
  }

  /** Code and strong marks in one list in text order (they never share a character). */
  private mergeMarks(): void {
    const { codeMarks: code, strongMarks: strong } = this;
    if (code.count === 0 || strong.count === 0) {
      this.marks = code.count === 0 ? strong : code;
      return;
    }
    const marks = (this.marks = this.mergedMarks);
    marks.clear();
    let c = 0;
    let s = 0;
    while (c < code.count && s < strong.count) {
      if (code.at(c) < strong.at(s)) {
        marks.add(code.at(c), code.tag(c));
        c++;
      } else {
        marks.add(strong.at(s), strong.tag(s));
        s++;
      }
    }
    for (; c < code.count; c++) marks.add(code.at(c), code.tag(c));
    for (; s < strong.count; s++) marks.add(strong.at(s), strong.tag(s));
  }

  /** [text](address) links: the text runs to the first "]", the address holds no white space and no ")". */
  private findLinks(from: number, to: number): void {
    const links = this.links;
    links.clear();
    const text = this.text;
    let open = this.linkOpens.next(from, to);
    let close = -1; // the first "]" after open
    let end = -1; // where the address after that "]" ends, -1 when there is none
    let endOf = -1; // the "]" that `end` belongs to
    let stop = -1; // the first white space or ")" at or after some address start
    while (open !== -1) {
      if (close <= open) {
        close = this.linkCloses.next(open + 1, to);
        if (close === -1) break;
      }
      // Every "[" before this "]" shares it and so the same address: look at it once.
      if (endOf !== close) {
        endOf = close;
        end = -1;
        const scheme = text.charCodeAt(close + 1) === OPEN_PAREN ? schemeLength(text, close + 2, to) : 0;
        if (scheme > 0) {
          const start = close + 2 + scheme;
          if (stop < start) stop = addressEndFrom(text, start, to);
          if (stop < to && text.charCodeAt(stop) === CLOSE_PAREN) end = stop;
        }
      }
      if (end === -1) {
        open = this.linkOpens.next(open + 1, to);
        continue;
      }
      links.push(open);
      links.push(close);
      links.push(end);
      open = this.linkOpens.next(end + 1, to);
    }
  }

  /** Writes [from, to) with the marks from `mark` on; returns the first mark at or after `to`. */
  private writeRange(from: number, to: number, mark: number): number {
    const { marks, out, text } = this;
    let done = from;
    for (; mark < marks.count && marks.at(mark) < to; mark++) {
      const at = marks.at(mark);
      const tag = marks.tag(mark);
      out.text(text, done, at);
      out.markup(TAGS[tag]!);
      done = at + TAG_WIDTHS[tag]!;
    }
    out.text(text, done, to);
    return mark;
  }

  /** The first mark at or after `at`, searching from `mark`. */
  private markFrom(at: number, mark: number): number {
    while (mark < this.marks.count && this.marks.at(mark) < at) mark++;
    return mark;
  }

  private writeWithLinks(from: number, to: number): void {
    const { links, out } = this;
    let done = from;
    let mark = 0;
    for (let i = 0; i < links.size; i += 3) {
      const open = links.get(i);
      const close = links.get(i + 1);
      const end = links.get(i + 2);
      const textMarks = this.writeRange(done, open, mark);
      out.markup(LINK_START);
      mark = this.writeRange(close + 2, end, this.markFrom(close + 2, textMarks));
      out.markup(LINK_ADDRESS_END);
      this.writeRange(open + 1, close, textMarks);
      out.markup(LINK_END);
      done = end + 1;
    }
    this.writeRange(done, to, mark);
  }
}

/** The text after a block marker that ends at `markerEnd`: white space, then the rest; or -1. */
function afterMarker(text: string, markerEnd: number, lineEnd: number): number {
  let start = markerEnd;
  while (start < lineEnd && isSpace(text.charCodeAt(start))) start++;
  if (start === markerEnd) return -1;
  // The rest is one line of text; a line break inside it leaves the whole line a paragraph.
  return lineBreakFrom(text, start, lineEnd) === lineEnd ? start : -1;
}

/** "#" to "####", white space, the heading's text: its level and where the text starts. */
function headingOf(text: string, from: number, to: number): { level: number; start: number } | null {
  let level = 0;
  while (from + level < to && text.charCodeAt(from + level) === HASH) level++;
  if (level === 0 || level > 4) return null;
  const start = afterMarker(text, from + level, to);
  return start === -1 ? null : { level, start };
}

const isDigit = (code: number): boolean => code >= 0x30 && code <= 0x39;

/** "-", "*" or "12.", white space, the item's text: where the text starts, or -1. */
function listItemOf(text: string, from: number, to: number): number {
  if (from === to) return -1;
  const first = text.charCodeAt(from);
  if (first === DASH || first === STAR) return afterMarker(text, from + 1, to);
  let digit = from;
  while (digit < to && isDigit(text.charCodeAt(digit))) digit++;
  if (digit === from || digit === to || text.charCodeAt(digit) !== DOT) return -1;
  return afterMarker(text, digit + 1, to);
}

/** Three or more "-" and nothing else but white space before them (the line has none after). */
function isRule(text: string, from: number, to: number): boolean {
  let i = from;
  while (i < to && isSpace(text.charCodeAt(i))) i++;
  if (to - i < 3) return false;
  for (; i < to; i++) if (text.charCodeAt(i) !== DASH) return false;
  return true;
}

/** `text` escaped for HTML text and attribute values. */
export function escapeHtml(text: string): string {
  const out = new HtmlWriter(text.length);
  out.text(text, 0, text.length);
  return out.html();
}

/** One line's inline form: escaped text with code spans, strong text and safe links. */
export function renderInline(line: string): string {
  const out = new HtmlWriter(line.length);
  new InlineRules(line, out).write(0, line.length);
  return out.html();
}

/** The whole report as HTML blocks joined by "\n". */
export function renderMarkdown(text: string): string {
  const out = new HtmlWriter(2 * text.length);
  const inline = new InlineRules(text, out);
  let inCode = false;
  let inList = false;
  const closeList = (): void => {
    if (inList) {
      out.block();
      out.markup(LIST.close);
      inList = false;
    }
  };

  for (let from = 0; from <= text.length; ) {
    let lineEnd = text.indexOf('\n', from);
    if (lineEnd === -1) lineEnd = text.length;
    const next = lineEnd + 1;
    // Trailing white space goes, with the "\r" of a CRLF line end.
    let to = lineEnd;
    while (to > from && isSpace(text.charCodeAt(to - 1))) to--;

    if (to - from >= 3 && text.startsWith('```', from)) {
      if (!inCode) closeList();
      out.block();
      out.markup(inCode ? PRE.close : PRE.open);
      inCode = !inCode;
    } else if (inCode) {
      out.block();
      out.text(text, from, to);
    } else {
      writeBlock(from, to);
    }
    from = next;
  }
  if (inCode) {
    out.block();
    out.markup(PRE.close);
  }
  closeList();
  return out.html();

  function writeBlock(from: number, to: number): void {
    const heading = headingOf(text, from, to);
    if (heading) {
      closeList();
      out.block();
      out.markup(HEADINGS[heading.level - 1]!.open);
      inline.write(heading.start, to);
      out.markup(HEADINGS[heading.level - 1]!.close);
      return;
    }
    if (isRule(text, from, to)) {
      closeList();
      out.block();
      out.markup(RULE);
      return;
    }
    const item = listItemOf(text, from, to);
    if (item !== -1) {
      if (!inList) {
        out.block();
        out.markup(LIST.open);
        inList = true;
      }
      out.block();
      out.markup(ITEM.open);
      inline.write(item, to);
      out.markup(ITEM.close);
      return;
    }
    closeList();
    out.block();
    if (from === to) return;
    out.markup(PARAGRAPH.open);
    inline.write(from, to);
    out.markup(PARAGRAPH.close);
  }
}

/** The address a rendered link may open: one the shell accepts, anything else is refused. */
export function openableAddress(href: string | null): string | null {
  if (href === null) return null;
  const scheme = schemeLength(href, 0, href.length);
  if (scheme === 0 || href.length === scheme) return null;
  return addressEndFrom(href, scheme, href.length) === href.length ? href : null;
}

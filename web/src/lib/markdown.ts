// The small Markdown subset reports are written in, turned into HTML. Every character that
// comes from the text is escaped before any markup is added, so a report can never inject
// markup or script; links are made only for http(s) addresses.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const CODE_SPAN = /`([^`]+)`/g;
const STRONG = /\*\*(.+?)\*\*/g;
// The address is matched on the escaped text: no space and no ")" in it, http or https only.
const LINK = /\[([^\]]*)\]\((https?:\/\/[^\s)]*)\)/gi;

/** One line's inline form: escaped text with code spans, strong text and safe links. */
export function renderInline(line: string): string {
  return escapeHtml(line)
    .replace(CODE_SPAN, '<code>$1</code>')
    .replace(STRONG, '<strong>$1</strong>')
    .replace(LINK, '<a href="$2" target="_blank" rel="noopener noreferrer">$1</a>');
}

const HEADING = /^(#{1,4})\s+(.*)$/;
const RULE = /^-{3,}$/;
const LIST_ITEM = /^(?:[-*]|[0-9]+\.)\s+(.*)$/;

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

  for (const rawLine of text.split('\n')) {
    const line = rawLine.replace(/\r$/, '').trimEnd();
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
      out.push(escapeHtml(line));
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeList();
      const level = heading[1]!.length;
      out.push(`<h${level}>${renderInline(heading[2]!)}</h${level}>`);
      continue;
    }
    if (RULE.test(line.trim())) {
      closeList();
      out.push('<hr />');
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (!inList) {
        out.push('<ul>');
        inList = true;
      }
      out.push(`<li>${renderInline(item[1]!)}</li>`);
      continue;
    }
    closeList();
    out.push(line === '' ? '' : `<p>${renderInline(line)}</p>`);
  }
  if (inCode) out.push('</pre>');
  closeList();
  return out.join('\n');
}

/** The address a rendered link may open: http(s) only, anything else is refused. */
export function openableAddress(href: string | null): string | null {
  if (href === null) return null;
  return /^https?:\/\/[^\s)]+$/i.test(href) ? href : null;
}

// Splits a preview into plain and highlighted pieces, so the view renders every piece as text.

export interface Piece {
  text: string;
  hit: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Every occurrence of `query` in `text`, compared without regard to case and taken literally.
 * A blank query highlights nothing.
 */
export function highlightPieces(text: string, query: string): Piece[] {
  const needle = query.trim();
  if (needle === '' || text === '') return text === '' ? [] : [{ text, hit: false }];
  const pattern = new RegExp(escapeRegExp(needle), 'giu');
  const pieces: Piece[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const start = match.index;
    if (start > last) pieces.push({ text: text.slice(last, start), hit: false });
    pieces.push({ text: match[0], hit: true });
    last = start + match[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last), hit: false });
  return pieces;
}

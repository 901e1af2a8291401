// Where a growing Markdown text can be cut so that the part before the cut never changes again.
//
// The text is parsed as a run of top-level blocks. A "unit" is a run of blocks with no blank
// line between them; a blank line before a block starts a new unit. A unit is final once a later
// unit has begun on a complete line: everything that decides where the unit ends (a list going
// on, a paragraph turning into a heading or a table, an indented code block resuming) is settled
// by the lines up to and including that line, and nothing reaches across a blank line (reference
// definitions are off and display math stops at blank lines, see markdown.js). So a final unit
// renders the same whatever is appended, and rendering the text unit by unit gives exactly the
// markup of rendering it in one piece.

import { parse } from './markdown.js';

const LINE_BREAK = /\r\n?|\n/g;
const BLANK = /^[ \t]*$/;

// Offsets where each line of `text` starts, as markdown-it counts lines ("\r\n", "\r", "\n").
function lineStarts(text) {
  const starts = [0];
  LINE_BREAK.lastIndex = 0;
  let m;
  while ((m = LINE_BREAK.exec(text)) !== null) starts.push(m.index + m[0].length);
  return starts;
}

function isBlank(text, starts, line) {
  if (line < 0 || line + 1 >= starts.length) return false;
  let end = starts[line + 1];
  // Drop the line's own break.
  while (end > starts[line] && (text.charCodeAt(end - 1) === 10 || text.charCodeAt(end - 1) === 13)) end--;
  return BLANK.test(text.slice(starts[line], end));
}

// Splits `text` (the part of a message not yet final) into units.
// Returns { tokens, units, starts } where each unit is { from, to, line, offset, end }: its
// token range, first line, and start and end offsets in `text` (end is the next unit's start).
function unitsOf(text) {
  const tokens = parse(text);
  const starts = lineStarts(text);
  const units = [];
  for (let i = 0; i < tokens.length; ) {
    const first = tokens[i];
    let j = i + 1;
    if (first.nesting === 1) {
      let depth = 1;
      while (depth > 0 && j < tokens.length) depth += tokens[j++].nesting;
    }
    const line = first.map ? first.map[0] : 0;
    if (units.length === 0 || isBlank(text, starts, line - 1)) {
      units.push({ from: i, to: j, line, offset: starts[Math.min(line, starts.length - 1)] });
    } else {
      units[units.length - 1].to = j;
    }
    i = j;
  }
  for (let u = 0; u < units.length; u++) units[u].end = u + 1 < units.length ? units[u + 1].offset : text.length;
  return { tokens, units, starts };
}

// Cuts `text`: `final` are the units that will never change, `rest` the tokens after them, and
// `advance` how many characters of `text` the final units cover. With `finished` (nothing more
// will be appended) every unit is final.
export function cut(text, finished) {
  const { tokens, units, starts } = unitsOf(text);
  if (finished) return { tokens, final: units, rest: [], advance: text.length };
  // The last line is complete only when a line break follows it.
  const lastCompleteLine = starts.length - 2;
  let k = units.length - 1;
  while (k > 0 && units[k].line > lastCompleteLine) k--;
  if (k <= 0) return { tokens, final: [], rest: tokens, advance: 0 };
  const final = units.slice(0, k);
  return { tokens, final, rest: tokens.slice(units[k].from), advance: units[k].offset };
}

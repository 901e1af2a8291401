// The Markdown body of one message, drawn incrementally while it streams.
//
// The text only grows while an answer streams. Blocks that can no longer change (blocks.js) are
// drawn once into bounded containers ("chunks", which the browser skips while they are off
// screen) and never touched again; only the unfinished tail is parsed and drawn again on each
// update. When the message is finished the tail is drawn as final blocks too, so the result is
// the same markup as drawing the finished text in one go, without drawing it all again.

import { cut } from './blocks.js';
import { renderTokens } from './markdown.js';
import { fragmentFrom } from './sanitize.js';

// A chunk takes units until it holds this many characters of source text.
const CHUNK_TEXT = 4000;

// Time spent parsing since the figures were last read (for the benchmark).
export const times = { parse: 0 };

export class MarkdownBody {
  constructor() {
    this.el = document.createElement('div');
    this.el.className = 'md';
    this.tail = document.createElement('div');
    this.tail.className = 'tail';
    this.el.append(this.tail);
    this.clear();
  }

  clear() {
    for (const chunk of this.el.querySelectorAll(':scope > .chunk')) chunk.remove();
    this.tail.replaceChildren();
    this.committed = ''; // the text the chunks show
    this.chunk = null;
    this.chunkText = 0;
    this.tailHtml = '';
    this.text = null;
    this.finished = false;
  }

  // Brings the body in line with `text`; `finished` means it will not grow any more.
  update(text, finished) {
    if (text === this.text && finished === this.finished) return;
    // Anything but growth (an edit, a shorter final text) starts over, and so does any change
    // to a finished body: all of it was drawn as final, its last block included, which more text
    // could still continue. (Comparing a slice is a block compare; startsWith walks a megabyte
    // character by character.)
    const grown = text.length >= this.committed.length && text.slice(0, this.committed.length) === this.committed;
    if (!grown || this.finished) this.clear();
    this.text = text;
    this.finished = finished;

    const pending = text.slice(this.committed.length);
    const started = performance.now();
    const { tokens, final, rest, advance } = cut(pending, finished);
    times.parse += performance.now() - started;
    if (final.length > 0) {
      this.appendUnits(tokens, final);
      this.committed = text.slice(0, this.committed.length + advance);
    }
    const html = rest.length > 0 ? renderTokens(rest, true) : '';
    if (html !== this.tailHtml) {
      this.tailHtml = html;
      if (html) this.tail.replaceChildren(fragmentFrom(html));
      else this.tail.replaceChildren();
    }
  }

  // Adds final units to the chunks: which chunk a unit lands in depends only on the units before
  // it, so streaming and drawing in one go group them alike.
  appendUnits(tokens, units) {
    let html = '';
    const flush = () => {
      if (html) this.chunk.append(fragmentFrom(html));
      html = '';
    };
    for (const unit of units) {
      if (!this.chunk || this.chunkText >= CHUNK_TEXT) {
        flush();
        this.chunk = document.createElement('div');
        this.chunk.className = 'chunk';
        this.el.insertBefore(this.chunk, this.tail);
        this.chunkText = 0;
      }
      html += renderTokens(tokens.slice(unit.from, unit.to));
      this.chunkText += unit.end - unit.offset;
    }
    flush();
  }
}

// The markup of `text` drawn in one piece with the same parser and cleaning, for comparison.
export function renderWhole(text) {
  const { tokens } = cut(text, true);
  const box = document.createElement('div');
  box.append(fragmentFrom(renderTokens(tokens)));
  return box.innerHTML;
}

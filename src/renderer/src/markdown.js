// The one Markdown parser of the page: markdown-it without HTML, math through KaTeX, code
// through highlight.js.

import MarkdownIt from 'markdown-it';
import texmath from 'markdown-it-texmath';
import katex from 'katex';
import hljs from './highlight.js';

// Display math may not run across a blank line. Without this bound an opening "$$" or "\[" could
// close any distance further on, turning already shown paragraphs into one formula; with it, a
// blank line ends everything the parser is in the middle of, which is what lets a streamed
// answer keep its earlier blocks (see blocks.js). A blank line inside display math is an error
// in TeX anyway. The rules are texmath's "dollars" and "brackets" with that one change.
const withinParagraph = '(?:[^\\n]|\\n(?![ \\t]*\\n))';
const withinParagraphNoDollar = '(?:[^$\\n]|\\n(?![ \\t]*\\n))';
texmath.rules.tesmor = {
  inline: [...texmath.rules.dollars.inline, ...texmath.rules.brackets.inline],
  block: [
    {
      name: 'math_block_eqno',
      rex: new RegExp(`\\$\\$(${withinParagraphNoDollar}*?[^\\\\])\\$\\$[ \\t]*\\(([^)\\s]+?)\\)`, 'gmy'),
      tmpl: '<section class="eqno"><eqn>$1</eqn><span>($2)</span></section>',
      tag: '$$',
    },
    {
      name: 'math_block',
      rex: new RegExp(`\\$\\$(${withinParagraphNoDollar}*?[^\\\\])\\$\\$`, 'gmy'),
      tmpl: '<section><eqn>$1</eqn></section>',
      tag: '$$',
    },
    {
      name: 'math_block_eqno',
      rex: new RegExp(`\\\\\\[(((?!\\\\\\]|\\\\\\[)${withinParagraph})+?)\\\\\\][ \\t]*\\(([^)$\\r\\n]+?)\\)`, 'gmy'),
      tmpl: '<section class="eqno"><eqn>$1</eqn><span>($2)</span></section>',
      tag: '\\[',
    },
    {
      name: 'math_block',
      rex: new RegExp(`\\\\\\[(${withinParagraph}+?)\\\\\\]`, 'gmy'),
      tmpl: '<section><eqn>$1</eqn></section>',
      tag: '\\[',
    },
  ],
};

// Code over this size is shown without colouring: highlighting is linear but slow per byte.
const HIGHLIGHT_LIMIT = 200000;
// While an answer streams, its unfinished last block is redrawn every frame; a long open code
// block is coloured once it is closed.
const DRAFT_HIGHLIGHT_LIMIT = 20000;

let drafting = false;

function highlight(code, lang) {
  const name = (lang || '').toLowerCase();
  if (!name || !hljs.getLanguage(name)) return '';
  if (code.length > (drafting ? DRAFT_HIGHLIGHT_LIMIT : HIGHLIGHT_LIMIT)) return '';
  try {
    return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
  } catch {
    return '';
  }
}

export const md = new MarkdownIt({ html: false, linkify: true, typographer: false, highlight });
// Reference definitions are off: "[x]: url" would change links in blocks above it, which a
// streamed answer has already drawn. They show as the text they are.
md.disable('reference');
md.linkify.set({ fuzzyEmail: false });
md.use(texmath, {
  engine: katex,
  delimiters: 'tesmor',
  katexOptions: {
    // Chat content is untrusted: no \href, \url, \includegraphics or \html... commands.
    trust: false,
    throwOnError: false,
    strict: 'ignore',
    output: 'html',
    maxSize: 50,
    maxExpand: 500,
  },
});

// Tokens of `src` (block and inline).
export function parse(src) {
  return md.parse(src, {});
}

// HTML of a run of top-level tokens. `draft` marks the unfinished tail of a streamed answer.
export function renderTokens(tokens, draft = false) {
  drafting = draft;
  try {
    return md.renderer.render(tokens, md.options, {});
  } finally {
    drafting = false;
  }
}

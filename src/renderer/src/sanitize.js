// Every piece of markup the page inserts passes through here: DOMPurify first, then the page's
// own rewriting (web images become links, code and tables get their frames). The markup comes
// from markdown-it with HTML off, KaTeX and highlight.js, so DOMPurify is the second fence, not
// the first; chat content is untrusted all the same.

import DOMPurify from 'dompurify';

// Addresses a link or image in rendered Markdown may keep. Everything else (javascript:, file:,
// relative paths, other schemes) loses the attribute.
const ALLOWED_URI = /^(?:(?:https?|mailto|tesmor-app):|data:image\/(?:png|jpeg|gif|webp)[;,])/i;
// Images that stay images: inline data. Any other image is shown as a link, so that content
// never makes the page load anything from the web.
const INLINE_IMAGE = /^data:image\/(?:png|jpeg|gif|webp)[;,]/i;
// Styles that could fetch or run something. KaTeX and tables only set sizes, colours and
// alignment.
const UNSAFE_STYLE = /url\s*\(|image-set|@import|expression|javascript:|\\/i;

const CONFIG = {
  RETURN_DOM_FRAGMENT: true,
  ALLOWED_URI_REGEXP: ALLOWED_URI,
  // texmath wraps formulas in these.
  ADD_TAGS: ['eq', 'eqn'],
  FORBID_TAGS: [
    'style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame', 'frameset',
    'object', 'embed', 'base', 'link', 'meta', 'video', 'audio', 'source', 'track', 'picture', 'template',
    'dialog', 'details', 'summary', 'foreignobject', 'use', 'image', 'animate', 'set', 'script',
  ],
  FORBID_ATTR: ['srcset', 'action', 'formaction', 'target', 'ping', 'xlink:href', 'background', 'poster', 'id', 'name'],
  ALLOW_DATA_ATTR: false,
};

let hooked = false;
function hook() {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'style' && UNSAFE_STYLE.test(data.attrValue)) data.keepAttr = false;
  });
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function rewrite(fragment) {
  for (const img of fragment.querySelectorAll('img')) {
    const src = img.getAttribute('src') || '';
    if (INLINE_IMAGE.test(src)) {
      img.setAttribute('loading', 'lazy');
      continue;
    }
    const alt = img.getAttribute('alt') || '';
    if (ALLOWED_URI.test(src)) {
      const link = el('a', 'image-link', alt || src);
      link.setAttribute('href', src);
      img.replaceWith(link);
    } else {
      img.replaceWith(document.createTextNode(alt));
    }
  }
  for (const pre of fragment.querySelectorAll('pre')) {
    const code = pre.querySelector('code');
    const match = code && /(?:^|\s)language-(\S+)/.exec(code.className);
    const frame = el('div', 'code');
    const head = el('div', 'code-head');
    head.append(el('span', 'code-lang', match ? match[1] : ''));
    const copy = el('button', 'code-copy icon-button');
    copy.type = 'button';
    copy.title = 'Copy code';
    copy.setAttribute('aria-label', 'Copy code');
    head.append(copy);
    pre.replaceWith(frame);
    frame.append(head, pre);
  }
  for (const table of fragment.querySelectorAll('table')) {
    const wrap = el('div', 'table-wrap');
    table.replaceWith(wrap);
    wrap.append(table);
  }
  return fragment;
}

// A fragment for `html`, cleaned and rewritten, ready to insert.
export function fragmentFrom(html) {
  hook();
  return rewrite(DOMPurify.sanitize(html, CONFIG));
}

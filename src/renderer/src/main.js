// The transcript page. The program drives it through `window.tesmor` and hears from it through
// the messages of native.js; the page posts "ready" once `window.tesmor` is in place, on every
// load.

import { Transcript } from './view.js';
import { post, fetchResult } from './native.js';
import { renderWhole, times } from './stream.js';

const transcript = new Transcript(document.getElementById('transcript'));

// Drawing happens at most once a frame, however many calls arrive in between. A page that is not
// shown gets no frames; the timer draws it then.
let frame = 0;
let timer = 0;
let measuring = false;
const timings = [];

function draw() {
  cancelAnimationFrame(frame);
  clearTimeout(timer);
  frame = 0;
  timer = 0;
  times.parse = 0;
  const start = performance.now();
  transcript.draw();
  if (measuring) {
    const drawn = performance.now();
    // Reading a size makes the engine lay the page out now, so the layout can be timed.
    void document.body.offsetHeight;
    const parse = times.parse;
    timings.push({ parse, render: drawn - start - parse, layout: performance.now() - drawn });
  }
  transcript.place();
}

function schedule() {
  if (frame) return;
  frame = requestAnimationFrame(draw);
  timer = setTimeout(draw, 100);
}

function call(f) {
  return (...args) => {
    f(...args);
    schedule();
  };
}

window.tesmor = Object.freeze({
  setChat: call((chat) => transcript.setChat(chat)),
  upsert: call((m) => transcript.upsert(m)),
  setBusy: call((b) => transcript.setBusy(b)),
  setTheme: (t) => {
    document.documentElement.dataset.theme = t === 'dark' ? 'dark' : 'light';
  },
  setAudio: call((id, v) => transcript.setAudio(id, v)),
  scrollToBottom: call(() => transcript.scrollToBottom()),
  fetchResult: (id, s, b, t) => fetchResult(id, s, b, t),
});

// Figures and checks for the program's tests and benchmark; nothing here changes what is shown.
window.tesmorPage = Object.freeze({
  // Draws what is due now instead of at the next frame.
  flush: () => draw(),
  // Starts timing each drawing (and the layout after it); returns and clears what was timed.
  measure: (on) => {
    measuring = on !== false;
    return timings.splice(0);
  },
  // The markup of a Markdown text drawn in one piece, to compare a streamed body with.
  renderWhole: (text) => renderWhole(typeof text === 'string' ? text : ''),
});

// Links never navigate the page. A link the user clicks or activates by key is handed to the
// program, which opens web and mail addresses outside; content's own scripted clicks do nothing.
function linkOf(event) {
  const target = event.target;
  return target instanceof Element ? target.closest('a') : null;
}

document.addEventListener(
  'click',
  (event) => {
    const link = linkOf(event);
    if (link) {
      event.preventDefault();
      if (!event.isTrusted) return;
      const href = link.href;
      if (/^(?:https?|mailto):/i.test(href)) post({ type: 'openLink', url: href });
      return;
    }
    const target = event.target instanceof Element ? event.target : null;
    const copy = target && target.closest('.code-copy');
    if (copy && event.isTrusted) {
      const pre = copy.closest('.code')?.querySelector('pre');
      if (pre) post({ type: 'copy', text: pre.textContent });
      copy.classList.add('done');
      setTimeout(() => copy.classList.remove('done'), 1500);
    }
  },
  true,
);
document.addEventListener(
  'auxclick',
  (event) => {
    if (linkOf(event)) event.preventDefault();
  },
  true,
);
// Nothing in the transcript is dragged out as a link or a file.
document.addEventListener('dragstart', (event) => {
  if (linkOf(event) || (event.target instanceof Element && event.target.closest('img'))) event.preventDefault();
});

post({ type: 'ready' });

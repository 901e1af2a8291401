// The transcript: one view per message, updated from the display messages the program sends.
// All text from a message is set as text (textContent), never as markup; only the Markdown body
// is markup, and that passes through sanitize.js.

import { MarkdownBody } from './stream.js';
import { post, fetchService } from './native.js';

const FILE_URL = /^tesmor-app:\/\/file\/[A-Za-z0-9_-]{1,64}$/;
const IMAGE_DATA = /^data:image\/(?:png|jpeg|gif|webp)[;,]/i;
const MEDIA_DATA = /^data:(?:image\/(?:png|jpeg|gif|webp)|video\/[a-z0-9.+-]+|audio\/[a-z0-9.+-]+)[;,]/i;
const WEB_URL = /^https:\/\//i;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

function same(a, b) {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if (!same(a[k], b[k])) return false;
  return true;
}

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function iconButton(className, label, onPress) {
  const b = el('button', `icon-button ${className}`);
  b.type = 'button';
  b.title = label;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', (e) => {
    // Only the user's own clicks and key presses act; the page's content cannot press buttons.
    if (e.isTrusted) onPress(b);
  });
  return b;
}

function setLabel(button, label) {
  button.title = label;
  button.setAttribute('aria-label', label);
}

// A message as the page uses it, whatever the program sent.
function readMessage(m) {
  if (!isObject(m) || typeof m.id !== 'string') return null;
  return {
    id: m.id,
    role: m.role === 'user' ? 'user' : 'assistant',
    content: text(m.content),
    attachments: Array.isArray(m.attachments) ? m.attachments.filter(isObject) : [],
    route: isObject(m.route) ? m.route : null,
    activity: isObject(m.activity) ? m.activity : null,
    pending: m.pending === true,
    error: isObject(m.error) ? m.error : null,
    media: isObject(m.media) ? m.media : null,
  };
}

const MEDIA_NOUN = { image: 'image', video: 'video', music: 'song' };

function mediaDone(media) {
  return media && media.status !== 'pending' && media.status !== 'error' && typeof media.url === 'string';
}

// Link previews, fetched once per address and page load through the service's unfurl endpoint.
const previews = new Map();
function unfurl(url) {
  if (!previews.has(url)) {
    previews.set(
      url,
      fetchService('/api/unfurl?url=' + encodeURIComponent(url)).then((r) => {
        if (r.status !== 200) return null;
        try {
          const v = JSON.parse(r.body);
          return isObject(v) ? v : null;
        } catch {
          return null;
        }
      }),
    );
  }
  return previews.get(url);
}

const previewWatch =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          previewWatch.unobserve(entry.target);
          entry.target.dispatchEvent(new CustomEvent('tesmor-visible'));
        }
      })
    : null;

class MessageView {
  constructor(id) {
    this.id = id;
    this.el = el('article', 'msg');
    this.route = el('div', 'route');
    this.activity = el('div', 'activity');
    this.attachments = el('div', 'attachments');
    this.body = null;
    this.plain = null;
    this.media = el('div', 'media');
    this.error = el('div', 'error');
    this.pendingMark = el('div', 'pending-mark');
    this.pendingMark.setAttribute('aria-label', 'Answering');
    this.pendingMark.append(el('span'), el('span'), el('span'));
    this.actions = el('div', 'actions');
    this.previews = el('div', 'previews');
    this.el.append(this.route, this.activity, this.attachments);
    this.data = {};
    this.state = {};
    this.previewsFor = null;
    this.el.addEventListener('tesmor-visible', () => this.loadPreviews());
  }

  update(m, ctx) {
    const old = this.data;
    this.data = m;
    if (old.role !== m.role) {
      this.el.className = `msg ${m.role}`;
      if (this.body) this.body.el.remove();
      if (this.plain) this.plain.remove();
      this.body = null;
      this.plain = null;
      if (m.role === 'user') {
        this.plain = el('div', 'text');
        this.attachments.after(this.plain);
      } else {
        this.body = new MarkdownBody();
        this.attachments.after(this.body.el);
      }
      this.plain?.after(this.media, this.error, this.pendingMark, this.actions, this.previews);
      this.body?.el.after(this.media, this.error, this.pendingMark, this.actions, this.previews);
      old.content = undefined;
    }
    if (!same(old.route, m.route)) this.drawRoute(m);
    if (!same(old.activity, m.activity) || old.pending !== m.pending) this.drawActivity(m);
    if (!same(old.attachments, m.attachments)) this.drawAttachments(m);
    if (old.content !== m.content || old.pending !== m.pending) {
      if (this.plain) this.plain.textContent = m.content;
      else this.body.update(m.content, !m.pending);
      this.el.classList.toggle('empty', m.content === '');
    }
    if (!same(old.media, m.media)) this.drawMedia(m);
    if (!same(old.error, m.error)) this.drawError(m);
    // While an answer streams its text, the dots stay under it.
    this.pendingMark.hidden = !(m.pending && !m.media);
    this.drawActions(m, ctx);
    if (!m.pending && m.role === 'assistant' && old.content !== m.content) this.watchPreviews();
  }

  drawRoute(m) {
    const name = m.route && typeof m.route.name === 'string' ? m.route.name : '';
    this.route.textContent = name;
    this.route.hidden = m.role === 'user' || name === '';
  }

  drawActivity(m) {
    const a = m.activity;
    this.activity.replaceChildren();
    const searches = a && Array.isArray(a.searches) ? a.searches.filter((s) => typeof s === 'string') : [];
    const steps = a && Array.isArray(a.steps) ? a.steps.filter((s) => typeof s === 'string') : [];
    const phase = a && typeof a.phase === 'string' ? a.phase : '';
    const showPhase = m.pending && phase !== '';
    this.activity.hidden = !showPhase && searches.length === 0 && steps.length === 0;
    if (this.activity.hidden) return;
    if (showPhase) this.activity.append(el('div', 'phase', phase));
    if (searches.length > 0) {
      const list = el('ul', 'searches');
      for (const q of searches) list.append(el('li', '', q));
      this.activity.append(list);
    }
    if (steps.length > 0) {
      const list = el('ol', 'steps');
      for (const s of steps) list.append(el('li', '', s));
      this.activity.append(list);
    }
  }

  drawAttachments(m) {
    this.attachments.replaceChildren();
    this.attachments.hidden = m.attachments.length === 0;
    for (const a of m.attachments) {
      const name = text(a.name);
      const src = text(a.dataUrl);
      const type = text(a.mediaType);
      if (type.startsWith('image/') && (IMAGE_DATA.test(src) || FILE_URL.test(src))) {
        const img = el('img', 'attachment-image');
        img.alt = name;
        img.title = name;
        img.src = src;
        this.attachments.append(img);
      } else {
        const chip = el('div', 'attachment-file');
        chip.append(el('span', 'icon icon-file'), el('span', 'name', name || 'File'));
        this.attachments.append(chip);
      }
    }
  }

  drawMedia(m) {
    const media = m.media;
    this.media.replaceChildren();
    this.media.hidden = !media;
    if (!media) return;
    const noun = MEDIA_NOUN[media.type] || 'file';
    const prompt = text(media.prompt);
    if (media.status === 'pending') {
      const wait = el('div', 'media-wait');
      wait.append(el('span', 'spinner'), el('span', '', `Creating your ${noun}…`));
      this.media.append(wait);
    } else if (media.status === 'error') {
      this.media.append(el('div', 'media-error', text(media.message) || `Couldn’t create this ${noun}.`));
    } else {
      const url = text(media.url);
      if (media.type === 'image' && (FILE_URL.test(url) || IMAGE_DATA.test(url) || WEB_URL.test(url))) {
        const img = el('img', 'media-image');
        img.alt = prompt;
        img.src = url;
        this.media.append(img);
      } else if ((media.type === 'video' || media.type === 'music') && (FILE_URL.test(url) || MEDIA_DATA.test(url) || WEB_URL.test(url))) {
        const player = el(media.type === 'video' ? 'video' : 'audio', `media-${media.type}`);
        player.controls = true;
        player.preload = 'metadata';
        player.src = url;
        this.media.append(player);
      }
      if (media.type === 'music' && typeof media.lyrics === 'string' && media.lyrics !== '') {
        this.media.append(el('div', 'lyrics', media.lyrics));
      }
    }
    if (prompt && media.type !== 'image') this.media.append(el('div', 'media-prompt', prompt));
  }

  drawError(m) {
    this.error.replaceChildren();
    this.error.hidden = !m.error;
    if (!m.error) return;
    this.error.append(el('span', 'icon icon-alert'), el('span', 'error-text', text(m.error.message) || 'Something went wrong.'));
    if (m.error.code === 'INSUFFICIENT_CREDITS') {
      this.error.append(textButton('Buy credits', () => post({ type: 'openSheet', sheet: 'credits' })));
    } else if (m.error.code === 'SIGNED_OUT') {
      this.error.append(textButton('Sign in', () => post({ type: 'signIn' })));
    }
  }

  drawActions(m, ctx) {
    const key = [m.role, m.pending, m.content !== '', mediaDone(m.media), ctx.last && !ctx.busy].join();
    if (this.actionsKey !== key) {
      this.actionsKey = key;
      this.actions.replaceChildren();
      this.speak = null;
      if (!m.pending) {
        if (m.content !== '') {
          this.actions.append(
            iconButton('copy', 'Copy', (b) => {
              post({ type: 'copy', text: this.data.content });
              b.classList.add('done');
              setTimeout(() => b.classList.remove('done'), 1500);
            }),
          );
        }
        if (m.role === 'assistant' && m.content !== '') {
          this.speak = iconButton('speak', 'Read aloud', () =>
            post({ type: 'speak', id: this.id, text: this.body.el.textContent }),
          );
          this.actions.append(this.speak);
        }
        if (m.role === 'assistant' && mediaDone(m.media)) {
          this.actions.append(iconButton('save', 'Save…', () => post({ type: 'saveMedia', id: this.id })));
        }
        if (m.role === 'assistant' && ctx.last && !ctx.busy) {
          this.actions.append(iconButton('retry', 'Ask again', () => post({ type: 'retry' })));
        }
      }
      this.actions.hidden = this.actions.childElementCount === 0;
      this.audioShown = undefined;
    }
    if (this.speak && this.audioShown !== ctx.audio) {
      this.audioShown = ctx.audio;
      this.speak.dataset.audio = ctx.audio;
      setLabel(this.speak, ctx.audio === 'playing' ? 'Stop reading' : ctx.audio === 'loading' ? 'Loading audio…' : 'Read aloud');
    }
  }

  watchPreviews() {
    this.previewsFor = this.data.content;
    this.previews.replaceChildren();
    this.previews.hidden = true;
    if (previewWatch) previewWatch.observe(this.el);
  }

  loadPreviews() {
    if (!this.body || this.data.pending) return;
    const content = this.data.content;
    const urls = [];
    for (const a of this.body.el.querySelectorAll('a[href]')) {
      const href = a.href;
      if (/^https?:\/\//i.test(href) && !a.closest('.code') && !urls.includes(href)) urls.push(href);
      if (urls.length === 3) break;
    }
    for (const url of urls) {
      unfurl(url).then((info) => {
        if (!info || this.previewsFor !== content) return;
        const title = text(info.title);
        if (!title) return;
        const card = el('a', 'preview');
        card.href = url;
        card.append(el('span', 'preview-title', title));
        const description = text(info.description);
        if (description) card.append(el('span', 'preview-text', description));
        card.append(el('span', 'preview-site', text(info.siteName) || new URL(url).host));
        this.previews.append(card);
        this.previews.hidden = false;
      });
    }
  }
}

function textButton(label, onPress) {
  const b = el('button', 'text-button', label);
  b.type = 'button';
  b.addEventListener('click', (e) => {
    if (e.isTrusted) onPress();
  });
  return b;
}

export class Transcript {
  constructor(root) {
    this.root = root;
    this.chatId = null;
    this.order = [];
    this.messages = new Map();
    this.views = new Map();
    this.audio = new Map();
    this.busy = false;
    this.rebuild = false;
    this.dirty = new Set();
    this.scroll = false;
  }

  setChat(chat) {
    this.order = [];
    this.messages.clear();
    this.chatId = null;
    if (isObject(chat)) {
      this.chatId = typeof chat.id === 'string' ? chat.id : null;
      for (const raw of Array.isArray(chat.messages) ? chat.messages : []) this.put(readMessage(raw));
    }
    this.rebuild = true;
    this.scroll = true;
  }

  upsert(raw) {
    const m = readMessage(raw);
    if (m) this.put(m);
  }

  put(m) {
    if (!m) return;
    if (!this.messages.has(m.id)) this.order.push(m.id);
    this.messages.set(m.id, m);
    this.dirty.add(m.id);
  }

  setBusy(b) {
    this.busy = b === true;
    document.body.classList.toggle('busy', this.busy);
    this.touchLast();
  }

  setAudio(id, v) {
    if (typeof id !== 'string') return;
    this.audio.set(id, v === 'loading' || v === 'playing' ? v : 'idle');
    if (this.messages.has(id)) this.dirty.add(id);
  }

  touchLast() {
    if (this.order.length > 0) this.dirty.add(this.order[this.order.length - 1]);
  }

  // Draws everything that changed since the last call; place() then scrolls as needed.
  draw() {
    const scroller = document.scrollingElement;
    // Reading the scroll position lays out the page as it was (already laid out: cheap).
    this.follow = this.scroll || scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 48;
    this.scroll = false;
    if (this.rebuild) {
      this.rebuild = false;
      this.views.clear();
      this.root.replaceChildren();
      this.dirty = new Set(this.order);
    }
    if (this.dirty.size > 0) {
      const dirty = this.dirty;
      this.dirty = new Set();
      const lastId = this.order[this.order.length - 1];
      // The message that was last before may have lost its "ask again" button.
      if (this.lastDrawn && this.lastDrawn !== lastId && this.messages.has(this.lastDrawn)) dirty.add(this.lastDrawn);
      this.lastDrawn = lastId;
      let previous = null;
      for (const id of this.order) {
        let view = this.views.get(id);
        if (dirty.has(id)) {
          if (!view) {
            view = new MessageView(id);
            this.views.set(id, view);
            if (previous) previous.el.after(view.el);
            else this.root.prepend(view.el);
          }
          view.update(this.messages.get(id), { last: id === lastId, busy: this.busy, audio: this.audio.get(id) || 'idle' });
        }
        previous = view;
      }
    }
    this.root.classList.toggle('empty', this.order.length === 0);
  }

  // Keeps the end in view when it was in view before the drawing (or a scroll was asked for).
  place() {
    if (!this.follow) return;
    const scroller = document.scrollingElement;
    scroller.scrollTop = scroller.scrollHeight;
  }

  scrollToBottom() {
    this.scroll = true;
  }
}

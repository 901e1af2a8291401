// The page's way to the program: messages posted through `window.tesmorNative`, which the
// program defines before any of the page's scripts run, and the answers to "fetch".

// Taken once, before anything the page draws could have touched it.
const native = window.tesmorNative;

export function post(message) {
  if (!native || typeof native.postMessage !== 'function') return;
  try {
    native.postMessage(message);
  } catch {
    // The program went away; there is no one to tell.
  }
}

// Fetch ids go on from a random start, so that an answer meant for an earlier load of the page
// (the program does not cancel fetches when the page reloads) never matches a request of this
// one. Ids stay whole numbers below 2^53.
function randomStart() {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  return (words[0] & 0xfffff) * 0x100000000 + words[1];
}

let nextFetch = randomStart();
const waiting = new Map();

// Reads a service resource through the program; resolves with { status, body, type }.
export function fetchService(path, method = 'GET', body) {
  const id = nextFetch++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    const message = { type: 'fetch', id, path, method };
    if (typeof body === 'string') message.body = body;
    post(message);
  });
}

// The program's answer to one fetch. Unknown ids (another load's, or repeated) are ignored.
export function fetchResult(id, status, body, type) {
  const resolve = waiting.get(id);
  if (!resolve) return;
  waiting.delete(id);
  resolve({
    status: typeof status === 'number' ? status : 0,
    body: typeof body === 'string' ? body : '',
    type: typeof type === 'string' ? type : '',
  });
}

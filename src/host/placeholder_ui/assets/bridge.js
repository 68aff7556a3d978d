// Stand-in for the front end's host bridge, used until ui/ is built: invoke, listen and emit
// over the "tessary" message handler (each call as one JSON text), and the event entry point the
// core calls.
const listeners = new Map();

export function invoke(cmd, args = {}) {
  return window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({ cmd, args })).then((reply) =>
    reply.ok ? reply.value : Promise.reject(reply.error));
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return Promise.resolve(() => listeners.get(event).delete(handler));
}

export function emit(event, payload) {
  return invoke('host:emit', { event, payload });
}

window.__tessaryEmit = (event, payload) => {
  for (const handler of listeners.get(event) ?? []) handler({ event, payload });
};
window.tessary = { invoke, listen, emit };
document.documentElement.dataset.bridge = 'ready';

// The placeholder's one call at start: shows the program's version under the notice.
invoke('host:app.version').then((version) => {
  const line = document.createElement('p');
  line.textContent = `Version ${version}`;
  document.body.append(line);
}, () => {});

// The page's side of the host bridge: `window.orbiaHost`. The host injects
// this at document start into the app's own top-level document only, with
// the per-run token and the list of operations it offers filled in. The token
// lives in this closure alone; a message without it is refused by the host,
// so a script in any other frame cannot call anything even though it can see
// the message channel. Events arrive only through the top document's
// dispatcher below.
//
// One script for both hosts, so the page never knows which one it runs in:
// WebKitGTK offers a message handler that answers each message; WebView2
// offers `chrome.webview`, whose host answers with a web message naming the
// call (`orbiaHostReply`).
(() => {
  'use strict';
  if (window.top !== window.self) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orbiaHost;
  const webview = window.chrome && window.chrome.webview;
  let post;
  if (channel) {
    const send = channel.postMessage.bind(channel);
    post = (message) => send(message);
  } else if (webview && typeof webview.postMessage === 'function') {
    const send = webview.postMessage.bind(webview);
    const pending = new Map();
    webview.addEventListener('message', (event) => {
      const answer = event.data;
      if (!answer || typeof answer !== 'object' || !pending.has(answer.orbiaHostReply)) return;
      const settle = pending.get(answer.orbiaHostReply);
      pending.delete(answer.orbiaHostReply);
      settle(answer);
    });
    post = (message, reply) => new Promise((resolve, reject) => {
      pending.set(reply, (answer) => ('error' in answer ? reject(new Error(String(answer.error)))
        : resolve(answer.value)));
      try {
        send(message);
      } catch (err) {
        pending.delete(reply);
        reject(err);
      }
    });
  } else {
    return;
  }
  const stringify = JSON.stringify;
  const token = '@ORBIA_BRIDGE_TOKEN@';
  const operations = @ORBIA_BRIDGE_OPERATIONS@;
  let lastReply = 0;

  const asError = (err) => {
    if (err instanceof Error) return new Error(err.message);
    if (err && typeof err === 'object' && 'message' in err) return new Error(String(err.message));
    return new Error(String(err));
  };

  const call = (op, params) => {
    let message;
    const reply = ++lastReply;
    try {
      message = stringify({ token, op, params, reply });
    } catch (err) {
      return Promise.reject(asError(err));
    }
    return Promise.resolve()
      .then(() => post(message, reply))
      .then((value) => (value === undefined ? null : value), (err) => { throw asError(err); });
  };

  // Named arguments of the operations that take any; the rest take none.
  const shapes = {
    invoke: (command, args = {}) => ({ command: String(command), args: args === undefined ? {} : args }),
    'window.setAlwaysOnTop': (flag) => ({ flag: Boolean(flag) }),
    'window.setAboveFullscreen': (flag) => ({ flag: Boolean(flag) }),
    'process.exit': (code = 0) => ({ code }),
    'shell.open': (url) => ({ url: String(url) }),
    'updater.check': (options) => (options && typeof options.deviceId === 'string'
      ? { deviceId: options.deviceId } : {}),
  };

  const listeners = new Map();
  const dispatch = (event) => {
    const registered = listeners.get(event);
    if (!registered) return;
    for (const handler of [...registered]) {
      try {
        handler(null);
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  };
  Object.defineProperty(window, '__orbiaHostDispatch', {
    value: dispatch, writable: false, enumerable: false, configurable: false,
  });

  const listen = (event, handler) => {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen needs a handler function'));
    }
    const name = String(event);
    let registered = listeners.get(name);
    if (!registered) listeners.set(name, (registered = new Set()));
    // One entry per registration, so the same function may listen twice and
    // each unlisten removes only its own.
    const entry = (payload) => handler(payload);
    registered.add(entry);
    return Promise.resolve(() => { registered.delete(entry); });
  };

  const host = { listen };
  for (const op of operations) {
    const shape = shapes[op] || (() => ({}));
    const method = (...args) => {
      let params;
      try {
        params = shape(...args);
      } catch (err) {
        return Promise.reject(asError(err));
      }
      return call(op, params);
    };
    const dot = op.indexOf('.');
    if (dot < 0) {
      host[op] = method;
    } else {
      const group = op.slice(0, dot);
      if (!host[group]) host[group] = {};
      host[group][op.slice(dot + 1)] = method;
    }
  }
  window.orbiaHost = host;
})();

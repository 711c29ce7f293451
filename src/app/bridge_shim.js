// The page side of the command bridge, shared by the window and the test host.
// A host evaluates this expression and calls it with its transport and the per-run token:
//   transport.send(message)  -> Promise settled by the core's one reply;
//                               message = {token, name, args} with args as JSON text;
//                               resolves to the reply's JSON text, rejects with the failure text
//   transport.start(dispatch) -> makes the host call dispatch(name, payloadJsonText) per core event
// It defines window.__TOVALMERE__ = {core: {invoke}, event: {listen}} and nothing else the page can change.
(function installTovalmereBridge(transport, token) {
  'use strict';
  if (window.__TOVALMERE__) return;
  const listeners = new Map(); // event name -> Set of handlers

  function failureText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(name, args) {
    let argsText;
    try {
      argsText = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(failureText(e));
    }
    if (argsText === undefined) argsText = '{}';
    return Promise.resolve()
      .then(() => transport.send({ token, name: String(name), args: argsText }))
      .then(parseReply, (e) => Promise.reject(failureText(e)));
  }

  // A reply that is not JSON text still rejects with a plain text, never an Error.
  function parseReply(replyText) {
    try {
      return JSON.parse(replyText);
    } catch (e) {
      return Promise.reject('Bad reply from the core: ' + failureText(e));
    }
  }

  function listen(name, handler) {
    const key = String(name);
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    if (!listeners.has(key)) listeners.set(key, new Set());
    // Wrap so one handler registered twice still unlistens one registration at a time.
    const entry = (event) => handler(event);
    listeners.get(key).add(entry);
    return Promise.resolve(function unlisten() {
      const set = listeners.get(key);
      if (set) set.delete(entry);
    });
  }

  function dispatch(name, payloadText) {
    const set = listeners.get(String(name));
    if (!set || set.size === 0) return;
    let payload = null;
    try {
      payload = payloadText === undefined || payloadText === '' ? null : JSON.parse(payloadText);
    } catch (e) {
      console.error('[Tovalmere Notes] Bad event payload for', name, e);
      return;
    }
    for (const h of Array.from(set)) {
      try {
        h({ event: String(name), payload });
      } catch (e) {
        console.error('[Tovalmere Notes] Event handler failed for', name, e);
      }
    }
  }

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
  });
  Object.defineProperty(window, '__TOVALMERE__', { value: api, writable: false, configurable: false, enumerable: false });
  transport.start(dispatch);
})

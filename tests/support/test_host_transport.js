// The test host's transport for the shared page shim: commands as POST /invoke, core events
// as server-sent events from /events. Both carry the per-run token.
// Every command gets a sequence number of this page, so the host runs them in the order the
// page sent them even when the browser delivers the requests over parallel connections.
(function makeTestHostTransport(token) {
  'use strict';
  const page = (self.crypto && typeof self.crypto.randomUUID === 'function')
    ? self.crypto.randomUUID()
    : String(Date.now()) + '-' + String(Math.random()).slice(2);
  let nextSeq = 0;
  let eventsReady;
  // Commands wait until the event stream is open, so an event a command causes is never missed.
  const ready = new Promise((resolve) => { eventsReady = resolve; });

  async function send(message) {
    const body = JSON.stringify({ name: message.name, args: message.args, page, seq: nextSeq++ });
    await ready;
    let response;
    try {
      response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tovalmere-Token': token },
        body,
      });
    } catch (e) {
      throw 'The test host cannot be reached: ' + (e && e.message ? e.message : String(e));
    }
    if (response.status !== 200) {
      const text = await response.text().catch(() => '');
      throw text || ('The test host answered ' + response.status);
    }
    const reply = await response.json();
    if (reply.ok) return JSON.stringify(reply.value);
    throw String(reply.error);
  }

  function start(dispatch) {
    const source = new EventSource('/events?token=' + encodeURIComponent(token));
    source.onopen = () => eventsReady();
    // Without a stream commands still run; only events are lost.
    source.onerror = () => eventsReady();
    source.onmessage = (m) => {
      let message;
      try {
        message = JSON.parse(m.data);
      } catch (e) {
        console.error('[Tovalmere Notes] Bad event from the test host', e);
        return;
      }
      dispatch(message.event, JSON.stringify(message.payload));
    };
  }

  return { send, start };
})

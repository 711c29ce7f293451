// Follows the test's orders in the vault file `orders.txt` (one JSON object per line, read
// again every 100 ms) and reports each result, and every focus event, with test_report.
'use strict';
(function () {
  const invoke = (name, args) => window.__TOVALMERE__.core.invoke(name, args || {});
  const report = (obj) => invoke('test_report', { line: JSON.stringify(obj) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let focusCount = 0;
  window.addEventListener('focus', () => { focusCount += 1; report({ kind: 'focus', n: focusCount }); });

  // Sets a combination the way a user does: a click on the field, then the key press.
  async function setHotkey(o) {
    const status = document.getElementById('global-hotkey-status');
    status.textContent = '';
    document.getElementById('global-hotkey-field').click();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: o.key, ctrlKey: !!o.ctrl, altKey: !!o.alt, shiftKey: !!o.shift, bubbles: true }));
    // The status comes before a refused key's field is read back from the core: done is when
    // the page's registration has ended.
    while (!status.textContent || _desk.hotkeyBusy) await sleep(20);
    return { status: status.textContent, field: document.getElementById('global-hotkey-field').value };
  }

  async function clearHotkey() {
    const status = document.getElementById('global-hotkey-status');
    status.textContent = '';
    document.getElementById('global-hotkey-clear').click();
    while (!status.textContent || _desk.hotkeyBusy) await sleep(20);
    return { status: status.textContent };
  }

  // An edit still inside the save delay, then the install as the Updates button does it.
  async function installWithPendingEdit(o) {
    let note;
    while (!(note = Object.values(notes).find((n) => n.title === o.title))) await sleep(50);
    note.body = o.body;
    save();
    document.getElementById('btn-check-update').click();
    while (document.getElementById('btn-check-update').textContent !== 'Download & Install') await sleep(20);
    document.getElementById('btn-check-update').click();
    return { started: true };
  }

  // The Updates status once the install has failed.
  async function updateFailure() {
    const status = document.getElementById('update-status');
    while (!status.textContent.startsWith('Update failed: ')) await sleep(50);
    return { status: status.textContent, button: document.getElementById('btn-check-update').textContent };
  }

  const actions = { setHotkey, clearHotkey, installWithPendingEdit, updateFailure, ping: async () => ({}) };

  async function main() {
    while (!(typeof _booted !== 'undefined' && _booted)) await sleep(50);
    await Promise.all([refreshGlobalHotkeySection(), refreshUpdateSection(), refreshFileAssocNav()]);
    await report({ kind: 'ready', field: document.getElementById('global-hotkey-field').value });
    let done = 0;
    for (;;) {
      let text = '';
      try { text = await invoke('read_text', { relPath: 'orders.txt' }); } catch (e) {}
      const orders = text.split('\n').filter(Boolean);
      while (done < orders.length) {
        const o = JSON.parse(orders[done++]);
        try {
          await report({ kind: 'done', seq: o.seq, ...(await actions[o.do](o)) });
        } catch (e) {
          await report({ kind: 'done', seq: o.seq, error: String(e && e.message || e) });
        }
      }
      await sleep(100);
    }
  }
  main().catch((e) => report({ kind: 'error', message: String(e && e.message || e) }));
})();

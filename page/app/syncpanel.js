// The Sync panel of the settings dialog: account creation and e-mail verification, log-in, the
// Recovery Key, recovery, and once signed in the sync state, automatic sync, account security,
// devices, the data export and deletion. It talks to the core only through the sync and
// account commands and redraws itself from the sync status object. Typed secrets go out only
// with their command; texts from the core are put into the page as plain text.

var SYNC_INTRO = 'Keep your notes in step across your own devices. Everything is encrypted on this device ' +
  'before it leaves it, so the sync service can never read your notes. Sync is optional: Tovalmere Notes works ' +
  'fully without it.';

var syncPanel = {
  ui: {
    mode: 'signup', touchedMode: false, step: 'form', email: '', status: null,
    verifyWithPassword: false, pw: '', recStep: 'email', recEmail: '',
  },
  busy: false,
  pressed: null,
  mounted: null,
  infoSeq: 0,
};

// ---- Texts -----------------------------------------------------------------------------------

function syncErrorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return 'Something went wrong.';
}

// Sizes: GB with one decimal from 1 GiB up; MB with one decimal below 10 MiB, none from there.
function syncFormatSize(bytes) {
  var b = Number(bytes) || 0;
  if (b >= 1073741824) return (b / 1073741824).toFixed(1) + ' GB';
  if (b < 10485760) return (b / 1048576).toFixed(1) + ' MB';
  return Math.round(b / 1048576) + ' MB';
}

function syncStoragePercent(used, cap) {
  if (!cap) return 0;
  return Math.min(100, Math.round((Number(used) / Number(cap)) * 100));
}

function syncTimeText(seconds, nowMs) {
  var ago = ((nowMs === undefined ? Date.now() : nowMs) - seconds * 1000) / 1000;
  if (ago < 45) return 'Just now';
  if (ago < 3600) return Math.round(ago / 60) + ' min ago';
  return new Date(seconds * 1000).toLocaleString();
}

function syncReportText(r) {
  var parts = [];
  if (r.pushed) parts.push(r.pushed + ' uploaded');
  if (r.pulled) parts.push(r.pulled + ' downloaded');
  if (r.conflicts) parts.push(r.conflicts + (r.conflicts === 1 ? ' conflict copy' : ' conflict copies') + ' saved next to the original');
  if (r.deletedLocal) parts.push(r.deletedLocal + ' moved to trash');
  if (r.deletedRemote) parts.push(r.deletedRemote + ' deleted');
  return parts.length ? parts.join(', ') : 'everything is up to date';
}

function syncLastSyncText(status, nowMs) {
  if (!status || status.lastSyncAt == null) return 'Not yet';
  var text = syncTimeText(status.lastSyncAt, nowMs);
  if (status.lastReport) text += ' · ' + syncReportText(status.lastReport);
  return text;
}

// ---- Markup ----------------------------------------------------------------------------------

function spField(id, label, type, extra) {
  var attrs = { id: id, type: type };
  for (var k in (extra || {})) if (hasOwn(extra, k)) attrs[k] = extra[k];
  return el('div', { className: 'sp-field', id: id + '-row' }, [
    el('label', { for: id, text: label }), el('input', attrs)]);
}

function spCheck(id, label, checked) {
  return el('div', { className: 'sp-check' }, [
    el('input', { id: id, type: 'checkbox', checked: checked }), el('label', { for: id, text: label })]);
}

function spButton(id, label, cls) {
  return el('button', { id: id, type: 'button', className: cls || 'sp-btn', text: label, 'data-label': label });
}

function spMsg(id) { return el('p', { id: id, className: 'sp-msg', role: 'status' }); }

function spKeyBox(prefix, title) {
  return [
    el('h3', { text: title }),
    el('div', { id: prefix + '-key', className: 'sp-key' }),
    spButton(prefix + '-copy', 'Copy to clipboard'),
    spCheck(prefix + '-saved', "I've saved my recovery key somewhere safe", false),
  ];
}

function buildSyncPanel(root) {
  root.textContent = '';
  root.classList.add('sp-root');
  root.appendChild(el('p', { id: 'sp-intro', className: 'sp-intro', text: SYNC_INTRO }));

  root.appendChild(el('section', { id: 'sp-form', className: 'sp-screen' }, [
    el('div', { className: 'sp-modes' }, [spButton('sp-mode-signup', 'Create account', 'sp-tab'),
      spButton('sp-mode-login', 'Log in', 'sp-tab')]),
    spField('sp-email', 'Email', 'email', { autocomplete: 'email' }),
    spField('sp-password', 'Password', 'password', { autocomplete: 'current-password' }),
    spField('sp-confirm', 'Confirm password', 'password', { autocomplete: 'new-password' }),
    el('p', { id: 'sp-legal', className: 'sp-legal' }, [
      document.createTextNode('You must be at least 16 to create a sync account. By creating one you agree to the '),
      spButton('sp-terms', 'Terms of Use', 'sp-link'),
      document.createTextNode(' and the '),
      spButton('sp-privacy', 'Privacy Policy', 'sp-link'),
      document.createTextNode('.')]),
    el('p', { id: 'sp-hint', className: 'sp-hint' }),
    el('div', { className: 'sp-actions' }, [spButton('sp-submit', 'Create account', 'sp-btn sp-primary'),
      spButton('sp-forgot', 'Forgot password?', 'sp-link')]),
    el('p', { id: 'sp-form-error', className: 'sp-msg sp-error' }),
    spMsg('sp-form-msg'),
  ]));

  root.appendChild(el('section', { id: 'sp-rk', className: 'sp-screen' },
    spKeyBox('sp-rk', 'Save your recovery key').concat([spButton('sp-rk-continue', 'Continue', 'sp-btn sp-primary')])));

  root.appendChild(el('section', { id: 'sp-verify', className: 'sp-screen' }, [
    el('h3', { text: 'Check your email' }),
    el('p', { id: 'sp-verify-line' }),
    spField('sp-code', 'Code', 'text', { inputmode: 'numeric', autocomplete: 'one-time-code' }),
    el('div', { className: 'sp-actions' }, [spButton('sp-verify-btn', 'Verify', 'sp-btn sp-primary'),
      spButton('sp-resend', 'Send a new code'), spButton('sp-verify-cancel', 'Cancel')]),
    spMsg('sp-verify-msg'),
  ]));

  root.appendChild(el('section', { id: 'sp-recover', className: 'sp-screen' }, [
    el('h3', { text: 'Recover your account' }),
    el('div', { id: 'sp-rec-email-step' }, [spField('sp-rec-email', 'Email', 'email', { autocomplete: 'email' }),
      spButton('sp-rec-send', 'Send me a code', 'sp-btn sp-primary')]),
    el('div', { id: 'sp-rec-code-step' }, [
      spField('sp-rec-code', 'Code', 'text', { inputmode: 'numeric', autocomplete: 'one-time-code' }),
      spField('sp-rec-key', 'Recovery key', 'text', { autocomplete: 'off', spellcheck: 'false' }),
      spButton('sp-rec-continue', 'Continue', 'sp-btn sp-primary'), spButton('sp-rec-resend', 'Send a new code')]),
    el('div', { id: 'sp-rec-pw-step' }, [
      spField('sp-rec-pw', 'New password', 'password', { autocomplete: 'new-password' }),
      spField('sp-rec-pw2', 'Confirm new password', 'password', { autocomplete: 'new-password' }),
      spButton('sp-rec-finish', 'Set password and log in', 'sp-btn sp-primary')]),
    spButton('sp-rec-cancel', 'Cancel'),
    spMsg('sp-rec-msg'),
  ]));

  root.appendChild(el('section', { id: 'sp-signed', className: 'sp-screen' }, [
    el('div', { className: 'sp-account-line' }, [el('strong', { id: 'sp-acct-email' }),
      el('span', { id: 'sp-badge', className: 'sp-badge' })]),
    el('p', { id: 'sp-vault-warn', className: 'sp-warn' }),
    el('p', { id: 'sp-keychain-note', className: 'sp-note',
      text: "No system keychain was found, so you'll need to log in again each time you open Tovalmere Notes." }),
    el('p', { id: 'sp-error-row', className: 'sp-msg sp-error' }),
    el('p', { className: 'sp-last' }, [document.createTextNode('Last sync: '), el('span', { id: 'sp-last-sync' })]),
    spButton('sp-sync-now', 'Sync now', 'sp-btn sp-primary'),
    spCheck('sp-auto', 'Sync automatically', false),
    el('p', { className: 'sp-desc', text: 'Checks for changes about once a minute while Tovalmere Notes is open.' }),
    el('p', { id: 'sp-storage' }),
    el('div', { className: 'sp-bar' }, [el('div', { id: 'sp-storage-fill', className: 'sp-bar-fill' })]),
    el('ul', { id: 'sp-devices', className: 'sp-devices' }),
    spButton('sp-logout', 'Log out'),
    el('div', { id: 'sp-security', className: 'sp-group' }, [
      el('h3', { text: 'Account security' }),
      el('div', { className: 'sp-row' }, [el('span', { text: 'Change password' }), spButton('sp-open-change', 'Change…')]),
      el('div', { id: 'sp-change-form', className: 'sp-subform' }, [
        spField('sp-cur-pw', 'Current password', 'password', { autocomplete: 'current-password' }),
        spField('sp-new-pw', 'New password', 'password', { autocomplete: 'new-password' }),
        spField('sp-new-pw2', 'Confirm new password', 'password', { autocomplete: 'new-password' }),
        spCheck('sp-signout-others', 'Sign out my other devices', true),
        spButton('sp-change-btn', 'Change password', 'sp-btn sp-primary')]),
      el('div', { className: 'sp-row' }, [el('span', { text: 'New recovery key' }), spButton('sp-open-newkey', 'Create…')]),
      el('div', { id: 'sp-newkey-form', className: 'sp-subform' }, [
        spField('sp-newkey-pw', 'Password', 'password', { autocomplete: 'current-password' }),
        spButton('sp-newkey-btn', 'Create new recovery key', 'sp-btn sp-primary')]),
      el('div', { className: 'sp-row' }, [el('span', { text: 'Reset from this device' }), spButton('sp-open-reset', 'Reset…')]),
      el('div', { id: 'sp-reset-form', className: 'sp-subform' }, [
        spButton('sp-reset-send', 'Email me a code'),
        el('div', { id: 'sp-reset-fields' }, [
          spField('sp-reset-code', 'Code', 'text', { inputmode: 'numeric', autocomplete: 'one-time-code' }),
          spField('sp-reset-pw', 'New password', 'password', { autocomplete: 'new-password' }),
          spField('sp-reset-pw2', 'Confirm new password', 'password', { autocomplete: 'new-password' }),
          spButton('sp-reset-btn', 'Reset password', 'sp-btn sp-primary')])]),
      spMsg('sp-sec-msg'),
      el('div', { id: 'sp-newkey-box', className: 'sp-keybox' },
        spKeyBox('sp-newkey', 'Save your new recovery key').concat([spButton('sp-newkey-done', 'Done', 'sp-btn sp-primary')])),
    ]),
    el('div', { id: 'sp-data', className: 'sp-group' }, [
      el('h3', { text: 'Download my account data' }),
      el('p', { className: 'sp-desc', text: 'A file with your account details and the list of your devices, saved to ' +
        'your Downloads folder. It holds no notes: those are encrypted and already on your devices.' }),
      spButton('sp-download', 'Download'),
      el('h3', { text: 'Delete my account' }),
      el('p', { className: 'sp-desc', text: 'Deletes your account and its cloud copy of your notes for good. ' +
        'The notes on your devices stay.' }),
      spButton('sp-open-delete', 'Delete…', 'sp-btn sp-danger'),
      el('div', { id: 'sp-delete-form', className: 'sp-subform' }, [
        spField('sp-delete-pw', 'Password', 'password', { autocomplete: 'current-password' }),
        spCheck('sp-delete-ok', 'I understand my cloud copy will be permanently deleted', false),
        spButton('sp-delete-btn', 'Delete my account', 'sp-btn sp-danger')]),
      spMsg('sp-acct-msg'),
    ]),
  ]));
  wireSyncPanel();
  syncPanel.mounted = root;
}

// ---- Helpers ---------------------------------------------------------------------------------

function spShow(id, shown) { var el = _byId(id); if (el) el.hidden = !shown; }
function spVal(id) { return _byId(id).value; }
function spSet(id, v) { _byId(id).value = v; }

function spMessage(id, text, isError) {
  var el = _byId(id);
  el.textContent = text || '';
  el.classList.toggle('sp-error', !!(text && isError));
}

var SP_ACTIONS = ['sp-submit', 'sp-verify-btn', 'sp-resend', 'sp-sync-now', 'sp-logout', 'sp-verify-cancel', 'sp-forgot',
  'sp-rec-send', 'sp-rec-resend', 'sp-rec-continue', 'sp-rec-finish', 'sp-rec-cancel', 'sp-change-btn', 'sp-newkey-btn',
  'sp-reset-send', 'sp-reset-btn', 'sp-download', 'sp-delete-btn', 'sp-rk-continue'];

function spSetBusy(busy) {
  syncPanel.busy = busy;
  SP_ACTIONS.forEach(function (id) { var b = _byId(id); if (b) b.disabled = busy; });
  if (!busy) {
    _byId('sp-rk-continue').disabled = !_byId('sp-rk-saved').checked;
    _byId('sp-newkey-done').disabled = !_byId('sp-newkey-saved').checked;
    var st = syncPanel.ui.status;
    _byId('sp-sync-now').disabled = !!(st && st.syncing);
  }
}

// Runs one flow's command with the panel busy; a second press meanwhile does nothing.
async function spRun(buttonId, label, work) {
  if (syncPanel.busy) return;
  var button = _byId(buttonId);
  spSetBusy(true);
  syncPanel.pressed = buttonId;
  button.textContent = label || 'Working…';
  try {
    await work();
  } finally {
    syncPanel.pressed = null;
    button.textContent = button.getAttribute('data-label');
    spSetBusy(false);
  }
}

function spSixDigits(text) { return /^[0-9]{6}$/.test(text); }

function spCopyKey(prefix) {
  var keyEl = _byId(prefix + '-key');
  var button = _byId(prefix + '-copy');
  var text = keyEl.textContent;
  var fallback = function () {
    var range = document.createRange();
    range.selectNodeContents(keyEl);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    button.textContent = 'Press Ctrl+C to copy';
  };
  var clip = navigator.clipboard;
  if (!clip || typeof clip.writeText !== 'function') { fallback(); return Promise.resolve(); }
  return clip.writeText(text).then(function () {
    button.textContent = 'Copied ✓';
    setTimeout(function () { button.textContent = button.getAttribute('data-label'); }, 2000);
  }, fallback);
}

function spShowNewKey(text) {
  _byId('sp-newkey-key').textContent = text;
  _byId('sp-newkey-saved').checked = false;
  _byId('sp-newkey-done').disabled = true;
  spShow('sp-newkey-box', true);
}

function spHideNewKey() {
  _byId('sp-newkey-key').textContent = '';
  spShow('sp-newkey-box', false);
}

// ---- Drawing ---------------------------------------------------------------------------------

function renderSyncPanel() {
  if (!syncPanel.mounted) return;
  var ui = syncPanel.ui;
  var st = ui.status || {};
  var screen;
  if (ui.step === 'recovery') screen = 'sp-rk';
  else if (ui.step === 'recover' && !st.signedIn) screen = 'sp-recover';
  else if (ui.step === 'verify' || st.pendingVerification) screen = 'sp-verify';
  else if (st.signedIn) screen = 'sp-signed';
  else screen = 'sp-form';
  ['sp-form', 'sp-rk', 'sp-verify', 'sp-recover', 'sp-signed'].forEach(function (id) { spShow(id, id === screen); });
  if (screen === 'sp-form') drawSyncForm(st);
  if (screen === 'sp-verify') drawSyncVerify(st);
  if (screen === 'sp-recover') drawSyncRecover();
  if (screen === 'sp-signed') drawSyncSignedIn(st);
  spSetBusy(syncPanel.busy);
}

function drawSyncForm(st) {
  var ui = syncPanel.ui;
  if (st.needsLogin && !ui.touchedMode) ui.mode = 'login';
  if (st.needsLogin && !spVal('sp-email') && st.email) spSet('sp-email', st.email);
  var signup = ui.mode === 'signup';
  spShow('sp-confirm-row', signup);
  spShow('sp-legal', signup);
  spShow('sp-forgot', !signup);
  _byId('sp-mode-signup').classList.toggle('sp-on', signup);
  _byId('sp-mode-login').classList.toggle('sp-on', !signup);
  var submit = _byId('sp-submit');
  submit.setAttribute('data-label', signup ? 'Create account' : 'Log in');
  // Only a pressed submit keeps its progress label; another flow's redraw must not leave it stale.
  if (syncPanel.pressed !== 'sp-submit') submit.textContent = submit.getAttribute('data-label');
  var hint;
  if (signup) {
    hint = 'Use a long passphrase, such as four or more unrelated words. This one password protects all your synced ' +
      'notes, and we can never reset it for you.';
  } else if (st.needsLogin) {
    hint = 'Please log in again to resume syncing.';
    if (!st.secretsPersisted) hint += ' (No system keychain was found, so this is needed each time the app starts.)';
  } else {
    hint = 'Log in with the email and password you created.';
  }
  _byId('sp-hint').textContent = hint;
  _byId('sp-form-error').textContent = st.lastError || '';
  spShow('sp-form-error', !!st.lastError);
}

function drawSyncVerify(st) {
  var ui = syncPanel.ui;
  var address = ui.email || st.pendingVerification || st.email || 'your email';
  _byId('sp-verify-line').textContent = 'We sent a 6-digit code to ' + address + '. Enter it below to finish.';
}

function drawSyncRecover() {
  var step = syncPanel.ui.recStep;
  spShow('sp-rec-email-step', step === 'email');
  spShow('sp-rec-code-step', step === 'code');
  spShow('sp-rec-pw-step', step === 'pw');
}

function drawSyncSignedIn(st) {
  _byId('sp-acct-email').textContent = st.email || '';
  _byId('sp-badge').textContent = st.syncing ? 'Syncing…' : st.vaultMatches ? '✓ On' : 'Paused';
  var warn = _byId('sp-vault-warn');
  warn.textContent = st.vaultMatches ? '' : 'Sync is set up for a different vault (' + (st.syncedVault || '') +
    '). Switch back to that vault to keep syncing, or log out and log in again to sync this one.';
  spShow('sp-vault-warn', !st.vaultMatches);
  spShow('sp-keychain-note', !st.secretsPersisted);
  _byId('sp-error-row').textContent = st.lastError || '';
  _byId('sp-last-sync').textContent = syncLastSyncText(st);
  _byId('sp-auto').checked = !!st.autoSync;
  loadSyncAccountInfo();
}

async function loadSyncAccountInfo() {
  var seq = ++syncPanel.infoSeq;
  var info;
  try {
    info = await _invoke('sync_account_info', {});
  } catch (e) {
    if (seq === syncPanel.infoSeq) {
      _byId('sp-storage').textContent = '';
      _byId('sp-storage-fill').style.width = '0%';
    }
    return;
  }
  if (seq !== syncPanel.infoSeq) return;
  var used = info.storage.used_bytes, cap = info.storage.cap_bytes;
  _byId('sp-storage').textContent = syncFormatSize(used) + ' of ' + syncFormatSize(cap) + ' used';
  _byId('sp-storage-fill').style.width = syncStoragePercent(used, cap) + '%';
  var list = _byId('sp-devices');
  list.textContent = '';
  if (!info.devices.length) {
    list.appendChild(el('li', { text: 'Just this device.' }));
    return;
  }
  info.devices.forEach(function (d) {
    var name = d.name || 'Device';
    var li = el('li', { className: 'sp-device' }, [el('span', { text: name + (d.current ? ' (this device)' : '') })]);
    if (!d.current && d.id) {
      var remove = el('button', { type: 'button', className: 'sp-btn sp-remove', text: 'Remove' });
      remove.addEventListener('click', function () { removeSyncDevice(d, name, remove); });
      li.appendChild(remove);
    }
    list.appendChild(li);
  });
}

async function removeSyncDevice(device, name, button) {
  if (!await askConfirm('Sign out "' + name + '"?\n\nThat device stops syncing until it logs in again. Its notes stay on it.',
    'Sign out', '#E09D2A')) return;
  button.disabled = true;
  try {
    await _invoke('sync_remove_device', { id: device.id });
    spMessage('sp-acct-msg', 'Signed out "' + name + '".', false);
  } catch (e) {
    spMessage('sp-acct-msg', syncErrorText(e), true);
  }
  loadSyncAccountInfo();
}

// ---- Flows -----------------------------------------------------------------------------------

function takeSyncStatus(st) {
  if (st && typeof st === 'object') syncPanel.ui.status = st;
}

async function refreshSyncPanel() {
  var root = document.getElementById('sp-sync');
  if (root && syncPanel.mounted !== root) buildSyncPanel(root);
  try {
    takeSyncStatus(await _invoke('sync_status', {}));
  } catch (e) {
    if (syncPanel.mounted) spMessage('sp-form-msg', syncErrorText(e), true);
  }
  renderSyncPanel();
}

function submitSyncForm() {
  var ui = syncPanel.ui;
  var email = spVal('sp-email').trim();
  var password = spVal('sp-password');
  if (!email || !password) { spMessage('sp-form-msg', 'Enter your email and password.', true); return; }
  if (ui.mode === 'signup' && spVal('sp-confirm') !== password) {
    spMessage('sp-form-msg', "The two passwords don't match.", true);
    return;
  }
  spMessage('sp-form-msg', '');
  if (ui.mode === 'signup') {
    return spRun('sp-submit', 'Creating account…', async function () {
      try {
        var r = await _invoke('sync_sign_up', { email: email, password: password });
        ui.email = r.email;
        _byId('sp-rk-key').textContent = r.recoveryKey;
        _byId('sp-rk-saved').checked = false;
        spSet('sp-password', '');
        spSet('sp-confirm', '');
        ui.step = 'recovery';
      } catch (e) {
        spMessage('sp-form-msg', syncErrorText(e), true);
      }
      renderSyncPanel();
    });
  }
  return spRun('sp-submit', 'Logging in…', async function () {
    try {
      takeSyncStatus(await _invoke('sync_log_in', { email: email, password: password }));
      spSet('sp-password', '');
    } catch (e) {
      var text = syncErrorText(e);
      if (/verify your email/i.test(text)) {
        ui.email = email;
        ui.pw = password;
        ui.verifyWithPassword = true;
        ui.step = 'verify';
        spSet('sp-password', '');
      } else {
        spMessage('sp-form-msg', text, true);
      }
    }
    renderSyncPanel();
  });
}

function verifySyncCode() {
  var ui = syncPanel.ui;
  var code = spVal('sp-code').trim();
  if (!spSixDigits(code)) { spMessage('sp-verify-msg', 'Enter the 6-digit code from the email.', true); return; }
  return spRun('sp-verify-btn', 'Verifying…', async function () {
    try {
      var st = ui.verifyWithPassword
        ? await _invoke('sync_verify_and_log_in', { email: ui.email, password: ui.pw, code: code })
        : await _invoke('sync_verify_email', { code: code });
      takeSyncStatus(st);
      ui.step = 'form';
      ui.pw = '';
      ui.verifyWithPassword = false;
      spSet('sp-code', '');
      spMessage('sp-verify-msg', '');
    } catch (e) {
      spMessage('sp-verify-msg', syncErrorText(e), true);
    }
    renderSyncPanel();
  });
}

function resendSyncCode() {
  var ui = syncPanel.ui;
  return spRun('sp-resend', 'Sending…', async function () {
    try {
      await _invoke('sync_resend_code', { email: ui.email || null });
      spMessage('sp-verify-msg', 'A new code is on its way.', false);
    } catch (e) {
      spMessage('sp-verify-msg', syncErrorText(e), true);
    }
  });
}

function cancelSyncVerify() {
  var ui = syncPanel.ui;
  return spRun('sp-verify-cancel', null, async function () {
    try { takeSyncStatus(await _invoke('sync_cancel_signup', {})); } catch (e) { /* ignored */ }
    ui.pw = '';
    ui.verifyWithPassword = false;
    ui.step = 'form';
    spSet('sp-code', '');
    spMessage('sp-verify-msg', '');
    renderSyncPanel();
  });
}

function startSyncRecovery(buttonId) {
  var ui = syncPanel.ui;
  var email = spVal('sp-rec-email').trim() || ui.recEmail;
  if (!email) { spMessage('sp-rec-msg', 'Enter your email.', true); return; }
  return spRun(buttonId, 'Sending…', async function () {
    try {
      await _invoke('sync_recover_start', { email: email });
      ui.recEmail = email;
      ui.recStep = 'code';
      spMessage('sp-rec-msg', 'If an account exists for ' + email +
        ", we've emailed a 6-digit code. It expires in 10 minutes.", false);
    } catch (e) {
      spMessage('sp-rec-msg', syncErrorText(e), true);
    }
    renderSyncPanel();
  });
}

function unlockSyncRecovery() {
  var ui = syncPanel.ui;
  var code = spVal('sp-rec-code').trim();
  var key = spVal('sp-rec-key').trim();
  if (!spSixDigits(code)) { spMessage('sp-rec-msg', 'Enter the 6-digit code from the email.', true); return; }
  if (!key) { spMessage('sp-rec-msg', 'Enter your recovery key.', true); return; }
  return spRun('sp-rec-continue', 'Checking…', async function () {
    try {
      await _invoke('sync_recover_unlock', { email: ui.recEmail, code: code, recoveryKey: key });
      spSet('sp-rec-key', '');
      ui.recStep = 'pw';
      spMessage('sp-rec-msg', 'Your recovery key worked. Choose a new password. All your devices will be signed out, ' +
        'and this one will be logged in.', false);
    } catch (e) {
      spMessage('sp-rec-msg', syncErrorText(e), true);
    }
    renderSyncPanel();
  });
}

function clearSyncRecovery() {
  ['sp-rec-email', 'sp-rec-code', 'sp-rec-key', 'sp-rec-pw', 'sp-rec-pw2'].forEach(function (id) { spSet(id, ''); });
  var ui = syncPanel.ui;
  ui.recStep = 'email';
  ui.recEmail = '';
  ui.step = 'form';
  spMessage('sp-rec-msg', '');
}

function finishSyncRecovery() {
  var pw = spVal('sp-rec-pw');
  if (!pw) { spMessage('sp-rec-msg', 'Choose a new password.', true); return; }
  if (spVal('sp-rec-pw2') !== pw) { spMessage('sp-rec-msg', "The two passwords don't match.", true); return; }
  return spRun('sp-rec-finish', 'Setting password…', async function () {
    try {
      takeSyncStatus(await _invoke('sync_recover_finish', { newPassword: pw }));
      clearSyncRecovery();
    } catch (e) {
      spMessage('sp-rec-msg', syncErrorText(e), true);
    }
    renderSyncPanel();
  });
}

function cancelSyncRecovery() {
  return spRun('sp-rec-cancel', null, async function () {
    try { await _invoke('sync_recover_cancel', {}); } catch (e) { /* ignored */ }
    clearSyncRecovery();
    renderSyncPanel();
  });
}

function syncNow() {
  return spRun('sp-sync-now', 'Syncing…', async function () {
    try {
      takeSyncStatus(await _invoke('sync_now', {}));
    } catch (e) {
      _byId('sp-error-row').textContent = syncErrorText(e);
      return;
    }
    renderSyncPanel();
  });
}

async function setSyncAuto() {
  var box = _byId('sp-auto');
  var wanted = box.checked;
  try {
    takeSyncStatus(await _invoke('sync_set_auto', { enabled: wanted }));
    renderSyncPanel();
  } catch (e) {
    box.checked = !wanted;
  }
}

async function logOutSync() {
  if (!await askConfirm('Log out of sync on this device?\n\nYour notes stay on this device. They just stop syncing.',
    'Log out', '#E09D2A')) return;
  var ui = syncPanel.ui;
  return spRun('sp-logout', null, async function () {
    try {
      takeSyncStatus(await _invoke('sync_log_out', {}));
      ui.mode = 'login';
      ui.touchedMode = true;
      ui.step = 'form';
      spHideNewKey();
    } catch (e) {
      _byId('sp-error-row').textContent = syncErrorText(e);
      return;
    }
    renderSyncPanel();
  });
}

var SP_SECURITY_FORMS = { 'sp-open-change': 'sp-change-form', 'sp-open-newkey': 'sp-newkey-form', 'sp-open-reset': 'sp-reset-form' };
var SP_SECURITY_FIELDS = ['sp-cur-pw', 'sp-new-pw', 'sp-new-pw2', 'sp-newkey-pw', 'sp-reset-code', 'sp-reset-pw', 'sp-reset-pw2'];

function closeSyncSecurityForms() {
  for (var k in SP_SECURITY_FORMS) if (hasOwn(SP_SECURITY_FORMS, k)) spShow(SP_SECURITY_FORMS[k], false);
}

function toggleSyncSecurityForm(opener) {
  var form = SP_SECURITY_FORMS[opener];
  var open = _byId(form).hidden;
  closeSyncSecurityForms();
  SP_SECURITY_FIELDS.forEach(function (id) { spSet(id, ''); });
  _byId('sp-signout-others').checked = true;
  spShow('sp-reset-fields', false);
  spMessage('sp-sec-msg', '');
  spShow(form, open);
}

function changeSyncPassword() {
  var current = spVal('sp-cur-pw'), next = spVal('sp-new-pw');
  if (!current || !next) { spMessage('sp-sec-msg', 'Enter your current and new password.', true); return; }
  if (spVal('sp-new-pw2') !== next) { spMessage('sp-sec-msg', "The two new passwords don't match.", true); return; }
  var others = _byId('sp-signout-others').checked;
  return spRun('sp-change-btn', 'Changing…', async function () {
    try {
      await _invoke('sync_change_password', { current: current, newPassword: next, signOutOthers: others });
      closeSyncSecurityForms();
      SP_SECURITY_FIELDS.forEach(function (id) { spSet(id, ''); });
      spMessage('sp-sec-msg', 'Password changed.' + (others ? ' Your other devices were signed out.' : ''), false);
    } catch (e) {
      spMessage('sp-sec-msg', syncErrorText(e), true);
    }
  });
}

function newSyncRecoveryKey() {
  var pw = spVal('sp-newkey-pw');
  if (!pw) { spMessage('sp-sec-msg', 'Enter your password.', true); return; }
  return spRun('sp-newkey-btn', 'Creating…', async function () {
    try {
      var key = await _invoke('sync_new_recovery_key', { password: pw });
      spSet('sp-newkey-pw', '');
      closeSyncSecurityForms();
      spMessage('sp-sec-msg', '');
      spShowNewKey(key);
    } catch (e) {
      spMessage('sp-sec-msg', syncErrorText(e), true);
    }
  });
}

function sendSyncResetCode() {
  return spRun('sp-reset-send', 'Sending…', async function () {
    try {
      await _invoke('sync_reset_start', {});
      spShow('sp-reset-fields', true);
      spMessage('sp-sec-msg', "We've emailed a 6-digit code to your account address. It expires in 10 minutes.", false);
    } catch (e) {
      spMessage('sp-sec-msg', syncErrorText(e), true);
    }
  });
}

function resetSyncPassword() {
  var code = spVal('sp-reset-code').trim(), pw = spVal('sp-reset-pw');
  if (!spSixDigits(code)) { spMessage('sp-sec-msg', 'Enter the 6-digit code from the email.', true); return; }
  if (!pw) { spMessage('sp-sec-msg', 'Choose a new password.', true); return; }
  if (spVal('sp-reset-pw2') !== pw) { spMessage('sp-sec-msg', "The two passwords don't match.", true); return; }
  return spRun('sp-reset-btn', 'Resetting…', async function () {
    try {
      var key = await _invoke('sync_reset', { code: code, newPassword: pw });
      closeSyncSecurityForms();
      SP_SECURITY_FIELDS.forEach(function (id) { spSet(id, ''); });
      spMessage('sp-sec-msg', '');
      spShowNewKey(key);
    } catch (e) {
      spMessage('sp-sec-msg', syncErrorText(e), true);
    }
  });
}

function exportSyncAccount() {
  return spRun('sp-download', 'Saving…', async function () {
    try {
      var where = await _invoke('sync_export_account', {});
      spMessage('sp-acct-msg', 'Saved to ' + where + '. Your Downloads folder was opened.', false);
    } catch (e) {
      spMessage('sp-acct-msg', syncErrorText(e), true);
    }
  });
}

function toggleSyncDeleteForm() {
  spSet('sp-delete-pw', '');
  _byId('sp-delete-ok').checked = false;
  spShow('sp-delete-form', _byId('sp-delete-form').hidden);
}

async function deleteSyncAccount() {
  var pw = spVal('sp-delete-pw');
  if (!pw) { spMessage('sp-acct-msg', 'Enter your password.', true); return; }
  if (!_byId('sp-delete-ok').checked) { spMessage('sp-acct-msg', 'Tick the box to confirm.', true); return; }
  if (!await askConfirm('Permanently delete your account and your cloud copy of your notes?\n\n' +
    'This cannot be undone. Notes on your devices are not deleted.', 'Delete account', '#cc4444', 'delete')) return;
  var ui = syncPanel.ui;
  return spRun('sp-delete-btn', 'Deleting…', async function () {
    try {
      takeSyncStatus(await _invoke('sync_delete_account', { password: pw }));
      spSet('sp-delete-pw', '');
      _byId('sp-delete-ok').checked = false;
      spShow('sp-delete-form', false);
      spHideNewKey();
      ui.mode = 'signup';
      ui.touchedMode = true;
      ui.step = 'form';
      spMessage('sp-acct-msg', '');
      spMessage('sp-form-msg', 'Your account and cloud copy were deleted. Your notes on this device are untouched.', false);
    } catch (e) {
      spMessage('sp-acct-msg', syncErrorText(e), true);
    }
    renderSyncPanel();
  });
}

function wireSyncPanel() {
  var ui = syncPanel.ui;
  var click = function (id, fn) { _byId(id).addEventListener('click', fn); };
  var enter = function (id, fn) {
    _byId(id).addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); fn(); } });
  };
  click('sp-mode-signup', function () { ui.mode = 'signup'; ui.touchedMode = true; spMessage('sp-form-msg', ''); renderSyncPanel(); });
  click('sp-mode-login', function () { ui.mode = 'login'; ui.touchedMode = true; spMessage('sp-form-msg', ''); renderSyncPanel(); });
  click('sp-submit', submitSyncForm);
  ['sp-email', 'sp-password', 'sp-confirm'].forEach(function (id) { enter(id, submitSyncForm); });
  ['terms', 'privacy'].forEach(function (which) {
    click('sp-' + which, function () {
      _invoke('open_legal_page', { which: which }).catch(function (e) { spMessage('sp-form-msg', syncErrorText(e), true); });
    });
  });
  click('sp-forgot', function () {
    if (syncPanel.busy) return;
    ui.step = 'recover';
    ui.recStep = 'email';
    spSet('sp-rec-email', spVal('sp-email').trim());
    spMessage('sp-rec-msg', '');
    renderSyncPanel();
  });
  click('sp-rk-copy', function () { spCopyKey('sp-rk'); });
  _byId('sp-rk-saved').addEventListener('change', function () { spSetBusy(syncPanel.busy); });
  click('sp-rk-continue', function () {
    if (syncPanel.busy || !_byId('sp-rk-saved').checked) return;
    _byId('sp-rk-key').textContent = '';
    _byId('sp-rk-saved').checked = false;
    ui.step = 'verify';
    ui.verifyWithPassword = false;
    renderSyncPanel();
  });
  click('sp-verify-btn', verifySyncCode);
  enter('sp-code', verifySyncCode);
  click('sp-resend', resendSyncCode);
  click('sp-verify-cancel', cancelSyncVerify);
  click('sp-rec-send', function () { startSyncRecovery('sp-rec-send'); });
  enter('sp-rec-email', function () { startSyncRecovery('sp-rec-send'); });
  click('sp-rec-resend', function () { startSyncRecovery('sp-rec-resend'); });
  click('sp-rec-continue', unlockSyncRecovery);
  click('sp-rec-finish', finishSyncRecovery);
  click('sp-rec-cancel', cancelSyncRecovery);
  click('sp-sync-now', syncNow);
  _byId('sp-auto').addEventListener('change', setSyncAuto);
  click('sp-logout', logOutSync);
  for (var opener in SP_SECURITY_FORMS) {
    if (hasOwn(SP_SECURITY_FORMS, opener)) click(opener, toggleSyncSecurityForm.bind(null, opener));
  }
  click('sp-change-btn', changeSyncPassword);
  click('sp-newkey-btn', newSyncRecoveryKey);
  click('sp-reset-send', sendSyncResetCode);
  click('sp-reset-btn', resetSyncPassword);
  click('sp-newkey-copy', function () { spCopyKey('sp-newkey'); });
  _byId('sp-newkey-saved').addEventListener('change', function () { spSetBusy(syncPanel.busy); });
  click('sp-newkey-done', function () {
    if (!_byId('sp-newkey-saved').checked) return;
    spHideNewKey();
    spMessage('sp-sec-msg', 'Your new recovery key is active.', false);
  });
  click('sp-download', exportSyncAccount);
  click('sp-open-delete', toggleSyncDeleteForm);
  click('sp-delete-btn', deleteSyncAccount);
  closeSyncSecurityForms();
  spShow('sp-reset-fields', false);
  spShow('sp-newkey-box', false);
  spShow('sp-delete-form', false);
}

// A `sync-status` event redraws the panel only while it is the one displayed.
function syncPanelDisplayed() {
  var root = syncPanel.mounted;
  return !!(root && root.isConnected && root.getClientRects().length > 0);
}

if (typeof IS_DESKTOP !== 'undefined' && IS_DESKTOP) {
  _listen('sync-status', function () { if (syncPanelDisplayed()) refreshSyncPanel(); })
    .catch(function (e) { logError('Sync status events unavailable:', syncErrorText(e)); });
}

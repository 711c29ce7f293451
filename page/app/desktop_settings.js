// Desktop settings sections: vault location, other vaults, the global hot key, the file
// association note and updates. They exist only with the core's bridge (IS_DESKTOP); each
// renders into its container in the settings dialog and is refreshed when the dialog opens.
// A refresh leaves a section alone while a call of that section runs.

var _desk = {
  vaultBusy: false,
  switcherBusy: false,
  hotkeyBusy: false,
  capturing: false,
  updateBusy: false,
  updateFound: false,
};

var DESK_RED = '#d9534f';

// The section's container, built once; null without the bridge or without the container.
function _deskSection(containerId, build) {
  if (!IS_DESKTOP) return null;
  var box = document.getElementById(containerId);
  if (!box) return null;
  if (!box.getAttribute('data-built')) {
    box.textContent = '';
    build(box);
    box.setAttribute('data-built', '1');
  }
  return box;
}

function _deskStatus(el, text, color) {
  el.textContent = text;
  el.style.color = color || '';
}

// ---- Vault location ------------------------------------------------------------------------

function _buildVaultSection(box) {
  box.appendChild(el('h3', null, 'Vault location'));
  var row = el('div', { class: 's-row vault-local' });
  var text = el('div', { class: 'vault-local-text' });
  text.appendChild(el('strong', null, 'Local storage'));
  text.appendChild(el('div', { id: 'vault-local-desc', class: 's-note' }, ''));
  text.appendChild(el('div', { id: 'vault-path', class: 'vault-path-line' }, 'Loading…'));
  row.appendChild(text);
  var btn = el('button', { id: 'btn-change-vault', class: 'small-btn', type: 'button' }, 'Change folder…');
  btn.addEventListener('click', changeVaultFolder);
  row.appendChild(btn);
  box.appendChild(row);
  box.appendChild(el('div', { class: 's-row s-note' },
    "Images and other attachments are kept as files in the vault's attachments folder."));
}

function refreshVaultSection() {
  var box = _deskSection('vault-section', _buildVaultSection);
  if (!box || _desk.vaultBusy) return Promise.resolve();
  $('vault-local-desc').textContent =
    'All your notes are saved automatically as real files on this device. No account required.';
  var line = $('vault-path');
  return _invoke('get_vault_path').then(function (p) {
    if (_desk.vaultBusy) return;
    line.textContent = String(p);
    line.title = String(p);
  }, function () {
    if (_desk.vaultBusy) return;
    line.textContent = 'Unable to determine vault path.';
    line.title = '';
  });
}

async function changeVaultFolder() {
  if (_desk.vaultBusy) return;
  var btn = $('btn-change-vault');
  _desk.vaultBusy = true;
  try {
    var folder = await _invoke('pick_vault_folder');
    if (folder == null) return;
    btn.disabled = true;
    btn.textContent = 'Moving…';
    var moved;
    try {
      moved = await changeVault('set_vault_folder', { newPath: folder });
    } catch (e) {
      showNotice('Could not change vault folder: ' + errText(e));
      btn.disabled = false;
      btn.textContent = 'Change folder…';
      return;
    }
    await showNotice('Vault moved to:\n' + String(moved == null ? folder : moved) +
      '\n\nTovalmere Notes will now reload to load your notes from the new location.');
    location.reload();
  } catch (e) {
    logError('Failed to pick a folder:', errText(e));
  } finally {
    _desk.vaultBusy = false;
  }
}

// ---- Other vaults --------------------------------------------------------------------------

function _buildVaultSwitcherSection(box) {
  box.appendChild(el('h3', null, 'Other vaults'));
  box.appendChild(el('div', { id: 'vault-list' }));
  var btn = el('button', { id: 'btn-open-vault', class: 'small-btn', type: 'button' }, 'Open or create a vault…');
  btn.addEventListener('click', openOtherVault);
  box.appendChild(btn);
}

function _vaultRow(entry, currentPath) {
  var path = String(entry.path);
  var isCurrent = path === currentPath;
  var row = el('div', { class: 'vault-row' });
  var text = el('div', { class: 'vault-row-text' });
  var head = el('div', { class: 'vault-row-name' });
  head.appendChild(el('strong', null, String(entry.name)));
  if (isCurrent) {
    head.appendChild(document.createTextNode(' '));
    head.appendChild(el('span', { class: 'vault-current', style: 'opacity:0.6' }, '(current)'));
  }
  text.appendChild(head);
  text.appendChild(el('div', {
    class: 'vault-row-path', title: path,
    style: 'white-space:nowrap;overflow:hidden;text-overflow:ellipsis',
  }, path));
  row.appendChild(text);
  if (!isCurrent) {
    var sw = el('button', { class: 'small-btn vault-switch', type: 'button' }, 'Switch');
    sw.addEventListener('click', function () { switchToVault(path); });
    row.appendChild(sw);
  }
  var rm = el('button', { class: 'icon-btn vault-remove', type: 'button', title: 'Remove from this list — does not delete any files' }, '✕');
  rm.addEventListener('click', function () {
    _invoke('remove_recent_vault', { path: path }).catch(function () {}).then(refreshVaultSwitcherSection);
  });
  row.appendChild(rm);
  return row;
}

function refreshVaultSwitcherSection() {
  var box = _deskSection('vault-switcher-section', _buildVaultSwitcherSection);
  if (!box || _desk.switcherBusy) return Promise.resolve();
  var list = $('vault-list');
  return Promise.all([_invoke('list_recent_vaults'), _invoke('get_vault_path')]).then(function (r) {
    if (_desk.switcherBusy) return;
    var entries = Array.isArray(r[0]) ? r[0] : [];
    list.textContent = '';
    if (!entries.length) {
      list.appendChild(el('div', { class: 's-note vault-empty' },
        'No other vaults yet. "Open or create a vault…" below opens an existing one or starts a new one.'));
      return;
    }
    entries.forEach(function (e) { list.appendChild(_vaultRow(e, String(r[1]))); });
  }, function (e) {
    if (_desk.switcherBusy) return;
    logError('Failed to load vault list:', errText(e));
    list.textContent = 'Could not load vault list.';
  });
}

async function switchToVault(path) {
  if (_desk.switcherBusy) return;
  _desk.switcherBusy = true;
  var yes = await askConfirm('Switch to vault at:\n' + path +
    "\n\nTovalmere Notes will reload. This vault's notes are completely separate from your current one.", 'Switch', '#E09D2A');
  _desk.switcherBusy = false;
  if (!yes) return;
  _desk.switcherBusy = true;
  try {
    await changeVault('switch_vault', { path: path });
  } catch (e) {
    _desk.switcherBusy = false;
    showNotice('Could not switch vault: ' + errText(e));
    return;
  }
  location.reload();
}

async function openOtherVault() {
  if (_desk.switcherBusy) return;
  var btn = $('btn-open-vault');
  var folder;
  try {
    folder = await _invoke('pick_vault_folder');
  } catch (e) {
    logError('Failed to pick a folder:', errText(e));
    return;
  }
  if (folder == null) return;
  _desk.switcherBusy = true;
  var yes = await askConfirm('Open vault at:\n' + folder +
    '\n\nIf this folder is empty, a fresh new vault will be created there. Tovalmere Notes will reload.', 'Open', '#E09D2A');
  _desk.switcherBusy = false;
  if (!yes) return;
  _desk.switcherBusy = true;
  btn.disabled = true;
  btn.textContent = 'Switching…';
  try {
    await changeVault('switch_vault', { path: folder });
  } catch (e) {
    _desk.switcherBusy = false;
    showNotice('Could not open vault: ' + errText(e));
    btn.disabled = false;
    btn.textContent = 'Open or create a vault…';
    return;
  }
  location.reload();
}

// ---- Global hot key ------------------------------------------------------------------------

var HOTKEY_NO_X11 = 'global hotkeys need an X11 desktop';

// The shortcut text of one key press, or null when it gives none. Without Ctrl/Meta or Alt
// only F1–F24 count: a bare letter or Space would be taken from every other program.
function _keyEventToShortcutString(e) {
  var key = e && e.key;
  if (typeof key !== 'string' || !key) return null;
  if (['Control', 'Shift', 'Alt', 'Meta', 'Dead', 'Process', 'Unidentified'].indexOf(key) >= 0) return null;
  var parts = [];
  var ctrl = !!(e.ctrlKey || e.metaKey);
  if (ctrl) parts.push('CmdOrCtrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  var name = key === ' ' ? 'Space' : key.length === 1 ? key.toUpperCase() : key;
  if (!ctrl && !e.altKey && !/^F([1-9]|1[0-9]|2[0-4])$/.test(name)) return null;
  parts.push(name);
  return parts.join('+');
}

function _buildGlobalHotkeySection(box) {
  box.appendChild(el('h3', null, 'Global hotkey'));
  box.appendChild(el('p', { class: 's-note' },
    "Brings Tovalmere Notes to the front from anywhere — even when it's minimized or behind other windows."));
  var row = el('div', { class: 's-row' });
  var field = el('input', {
    id: 'global-hotkey-field', type: 'text', readonly: 'readonly',
    placeholder: 'Click to set…', title: 'Click, then press your desired key combination',
  });
  field.addEventListener('click', startHotkeyCapture);
  field.addEventListener('blur', function () { if (_desk.capturing) endHotkeyCapture(); });
  row.appendChild(field);
  var clear = el('button', { id: 'global-hotkey-clear', class: 'small-btn', type: 'button', title: 'Remove the global hotkey' }, 'Clear');
  clear.addEventListener('click', clearGlobalHotkey);
  row.appendChild(clear);
  box.appendChild(row);
  box.appendChild(el('div', { id: 'global-hotkey-status', class: 's-note' }, ''));
  // Closing the dialog ends a capture.
  var ov = document.getElementById('settings-ov');
  if (ov && typeof MutationObserver === 'function') {
    new MutationObserver(function () {
      if (_desk.capturing && !ov.classList.contains('open')) endHotkeyCapture();
    }).observe(ov, { attributes: true, attributeFilter: ['class'] });
  }
}

function _refreshHotkeyField() {
  var field = document.getElementById('global-hotkey-field');
  if (!field) return Promise.resolve();
  return _invoke('get_global_hotkey').then(function (saved) {
    if (_desk.capturing) return;
    field.value = saved == null ? '' : String(saved);
  }, function () {});
}

function refreshGlobalHotkeySection() {
  var box = _deskSection('global-hotkey-section', _buildGlobalHotkeySection);
  if (!box || _desk.hotkeyBusy || _desk.capturing) return Promise.resolve();
  return _refreshHotkeyField();
}

function startHotkeyCapture() {
  if (_desk.hotkeyBusy) return;
  _desk.capturing = true;
  $('global-hotkey-field').value = 'Press a key combination…';
  _deskStatus($('global-hotkey-status'), '');
}

function endHotkeyCapture() {
  _desk.capturing = false;
  return _refreshHotkeyField();
}

async function _registerCaptured(shortcut) {
  var status = $('global-hotkey-status');
  _desk.hotkeyBusy = true;
  try {
    await _invoke('register_global_hotkey', { shortcut: shortcut });
    _deskStatus(status, '✓ Set — try it from anywhere.', 'var(--accent, #4a7dff)');
  } catch (e) {
    var text = errText(e);
    _deskStatus(status, text.indexOf(HOTKEY_NO_X11) >= 0 ? 'Global hotkeys are not available on this desktop.'
      : 'Could not set that combination — it may already be in use by another app.', DESK_RED);
    await _refreshHotkeyField();
  } finally {
    _desk.hotkeyBusy = false;
  }
}

// While capturing, every key press is ours alone: no other handler sees it.
function _onCaptureKey(e) {
  if (!_desk.capturing) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.type !== 'keydown') return;
  if (e.key === 'Escape') {
    endHotkeyCapture();
    return;
  }
  var shortcut = _keyEventToShortcutString(e);
  if (!shortcut) return;
  _desk.capturing = false;
  $('global-hotkey-field').value = shortcut;
  _registerCaptured(shortcut);
}

if (typeof window !== 'undefined' && window.addEventListener) {
  ['keydown', 'keypress', 'keyup'].forEach(function (t) { window.addEventListener(t, _onCaptureKey, true); });
}

async function clearGlobalHotkey() {
  if (_desk.hotkeyBusy) return;
  _desk.capturing = false;
  var status = $('global-hotkey-status');
  _desk.hotkeyBusy = true;
  try {
    await _invoke('unregister_global_hotkey');
    $('global-hotkey-field').value = '';
    _deskStatus(status, 'Cleared.');
  } catch (e) {
    logError('Failed to clear hotkey:', errText(e));
    _deskStatus(status, 'Could not clear the hotkey.', DESK_RED);
    await _refreshHotkeyField();
  } finally {
    _desk.hotkeyBusy = false;
  }
}

// ---- File association ----------------------------------------------------------------------

function _buildFileAssocSection(box) {
  box.appendChild(el('h2', null, 'Open .md files with Tovalmere Notes'));
  box.appendChild(el('p', null,
    'Tovalmere Notes comes with a desktop entry that offers it for Markdown files, so you can pick it ' +
    'from your file manager\'s "Open with" menu or make a double-click open .md files with it.'));
  box.appendChild(el('p', null,
    'Opening a note this way switches to the vault that holds it, and the note opens there.'));
  box.appendChild(el('p', { class: 's-note' },
    'Tovalmere Notes is never made your default Markdown editor on its own: that choice stays yours, ' +
    'in your desktop\'s settings.'));
}

function refreshFileAssocNav() {
  var nav = document.getElementById('sn-fileassoc');
  if (nav) {
    nav.classList.toggle('hidden', !IS_DESKTOP);
    nav.style.display = IS_DESKTOP ? '' : 'none';
  }
  _deskSection('fileassoc-section', _buildFileAssocSection);
}

// ---- Updates -------------------------------------------------------------------------------

function _buildUpdateSection(box) {
  var row = el('div', { class: 's-row' });
  var text = el('div');
  text.appendChild(el('strong', null, 'Updates'));
  text.appendChild(el('div', { id: 'update-status', class: 's-note' }, 'Click to check for a newer version.'));
  row.appendChild(text);
  var btn = el('button', { id: 'btn-check-update', class: 'small-btn', type: 'button' }, 'Check for updates');
  btn.addEventListener('click', function () {
    if (_desk.updateBusy) return;
    if (_desk.updateFound) installUpdate();
    else checkForUpdate();
  });
  row.appendChild(btn);
  box.appendChild(row);
}

function refreshUpdateSection() {
  _deskSection('update-section', _buildUpdateSection);
}

async function checkForUpdate() {
  var btn = $('btn-check-update');
  var status = $('update-status');
  _desk.updateBusy = true;
  btn.disabled = true;
  btn.textContent = 'Checking…';
  status.textContent = 'Checking for updates…';
  try {
    var info = await _invoke('check_for_update');
    if (info == null) {
      status.textContent = "You're up to date.";
      btn.textContent = 'Check for updates';
    } else {
      status.textContent = 'Version ' + info.version + ' is available (you have ' + info.currentVersion + ').';
      btn.textContent = 'Download & Install';
      _desk.updateFound = true;
    }
  } catch (e) {
    logError('Update check failed:', errText(e));
    status.textContent = 'Could not check for updates: ' + errText(e);
    btn.textContent = 'Check for updates';
  } finally {
    btn.disabled = false;
    _desk.updateBusy = false;
  }
}

async function installUpdate() {
  var btn = $('btn-check-update');
  var status = $('update-status');
  _desk.updateBusy = true;
  btn.disabled = true;
  btn.textContent = 'Downloading…';
  status.textContent = "Downloading update — Tovalmere Notes will restart automatically once it's installed.";
  try {
    // No edit may be lost: it is on disk before the program is replaced.
    await flushPendingSave();
    await _invoke('install_update');
    status.textContent = 'Installing — restarting…';
  } catch (e) {
    logError('Update install failed:', errText(e));
    status.textContent = 'Update failed: ' + errText(e);
    btn.textContent = 'Retry';
    btn.disabled = false;
    _desk.updateBusy = false;
  }
}

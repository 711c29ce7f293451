// The page's one dialog for notices, questions and a one-line text field (`confirm-ov`), above
// every overlay. The page never opens the engine's own alert, confirm or prompt windows: they
// are titled with the page's address and ignore the palette.
var _confirmCallback = null;

function _confirmOpen() {
  var ov = _byId('confirm-ov');
  return !!ov && ov.classList.contains('open');
}

// What the dialog asks decides how it looks: a notice only tells (one OK, nothing to cancel),
// a delete wears the bin, any other question neither.
var CONFIRM_KINDS = {
  notice: { icon: '', cancel: false },
  delete: { icon: '🗑', cancel: true },
  confirm: { icon: '', cancel: true }
};

// The text colour that reads best on a button of colour c (#rgb or #rrggbb): the palette's
// dark ink or white, whichever stands out more.
function _inkOn(c) {
  var m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(c).trim());
  if (!m) return '#fff';
  var h = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
  var lin = function (i) {
    var v = parseInt(h.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  };
  var L = 0.2126 * lin(0) + 0.7152 * lin(2) + 0.0722 * lin(4);
  return (L + 0.05) / 0.0575 > 1.05 / (L + 0.05) ? '#1A1308' : '#fff';
}

// kind: 'notice', 'delete' or 'confirm'; without one, a dialog with nothing to run is a notice
// and any other a delete.
function showConfirm(msg, label, color, cb, kind) {
  var ov = _byId('confirm-ov');
  if (!ov) return;
  var k = hasOwn(CONFIRM_KINDS, kind) ? kind : (typeof cb === 'function' ? 'delete' : 'notice');
  // A question asked over another one answers that one with no.
  var settle = _confirmSettle;
  _confirmSettle = null;
  if (settle) settle(false);
  var look = CONFIRM_KINDS[k];
  ov.setAttribute('data-kind', k);
  _byId('confirm-icon').textContent = look.icon;
  _byId('confirm-msg').textContent = String(msg);
  _byId('confirm-cancel').classList.toggle('hidden', !look.cancel);
  var ok = _byId('confirm-ok');
  ok.textContent = k === 'notice' ? 'OK' : label == null ? 'OK' : String(label);
  var bg = color == null ? '#cc4444' : String(color);
  ok.style.background = bg;
  ok.style.color = _inkOn(bg);
  _confirmCallback = typeof cb === 'function' ? cb : null;
  ov.classList.add('open');
  if (!look.cancel) setTimeout(function () { if (_confirmOpen() && document.activeElement !== _byId('confirm-input')) ok.focus(); }, 0);
}

function closeConfirm() {
  var ov = _byId('confirm-ov');
  if (!ov) return;
  var settle = _confirmSettle;
  _confirmSettle = null;
  ov.classList.remove('open');
  ov.removeAttribute('data-kind');
  var input = _byId('confirm-input');
  input.classList.add('hidden');
  input.value = '';
  _byId('confirm-icon').textContent = '🗑';
  _byId('confirm-cancel').classList.remove('hidden');
  var ok = _byId('confirm-ok');
  ok.textContent = 'Delete';
  ok.style.background = '#cc4444';
  ok.style.color = '';
  _confirmCallback = null;
  if (settle) settle(false);
}

function confirmDialogOk() {
  var input = _byId('confirm-input');
  var value = input ? input.value : '';
  var cb = _confirmCallback;
  var settle = _confirmSettle;
  _confirmSettle = null;
  closeConfirm();
  if (cb) cb(value);
  if (settle) settle(true);
}

// The dialog as a promise: true once confirmed, false once closed any other way (a notice
// settles when it closes).
var _confirmSettle = null;
function askConfirm(msg, label, color, kind) {
  return new Promise(function (resolve) {
    showConfirm(msg, label, color, null, kind || 'confirm');
    _confirmSettle = resolve;
  });
}

// A notice with one OK; settles once it is closed.
function showNotice(msg) {
  return askConfirm(msg, 'OK', '#E09D2A', 'notice');
}

// The dialog with a one-line text field: icon, message, button, placeholder and the field's
// first value; on confirmation onConfirm receives the field's raw text.
function showTextInput(icon, message, button, placeholder, current, onConfirm) {
  var input = _byId('confirm-input');
  if (!input) return;
  showConfirm(message, button, '#E09D2A', function (value) { onConfirm(value); }, 'confirm');
  _byId('confirm-icon').textContent = icon;
  input.classList.remove('hidden');
  input.value = current == null ? '' : String(current);
  input.placeholder = placeholder || '';
  setTimeout(function () { if (_confirmOpen()) input.focus(); }, 50);
}

function showFolderInput(current, onConfirm, message, button, placeholder) {
  showTextInput('📁', message || 'Enter folder name (leave blank to remove from folder):', button || 'Move',
    placeholder || 'Folder name…', current, onConfirm);
}

// Runs before every other key handler while the dialog is open, and keeps the key to itself.
function _confirmKeys(e) {
  if (!_confirmOpen()) return;
  if (e.key !== 'Enter' && e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === 'Escape' || document.activeElement === _byId('confirm-cancel')) closeConfirm();
  else confirmDialogOk();
}

function wireConfirmDialog() {
  window.addEventListener('keydown', _confirmKeys, true);
  var ok = _byId('confirm-ok'), cancel = _byId('confirm-cancel');
  if (ok) ok.addEventListener('click', confirmDialogOk);
  if (cancel) cancel.addEventListener('click', function () { closeConfirm(); });
}

if (typeof window !== 'undefined' && typeof document !== 'undefined' && document && typeof window.addEventListener === 'function') wireConfirmDialog();

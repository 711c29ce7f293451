// The settings store (`cfg` in local storage), applying it to the page, the feature switches,
// and the settings dialog with its backup, downloads and About figures.

var CFG_KEY = 'tv_cfg';

var FEATURES = [
  { key: 'familyTree', label: 'Family Tree', group: 'Views', desc: 'Relationship trees of your characters (needs Creative Mode).' },
  { key: 'graphView', label: 'Graph View', group: 'Views', desc: 'The graph of every note and its links.' },
  { key: 'taskItems', label: 'Task Items', group: 'Editor', desc: 'The Tasks view that gathers the check boxes of every note.' },
  { key: 'citations', label: 'Citation Fields', group: 'Editor', desc: 'Citation details beside research and reference notes.' },
  { key: 'pdfExport', label: 'PDF Export', group: 'Export', desc: 'Print the open note or save it as a PDF.' },
  { key: 'templates', label: 'Templates', group: 'Editor', desc: 'Templates offered when you create a note.' },
  { key: 'activityFeed', label: 'Activity Feed', group: 'Views', desc: 'A short history of what you did in this notebook.' },
  { key: 'tagBrowser', label: 'Tag Browser', group: 'Views', desc: 'Browse your notes by tag.' }
];

var CFG_DEFAULTS = {
  startup: 'last', defaultType: 'note', defaultFolder: '', confirmDelete: true, trashAutoPurgeDays: 0,
  creativeMode: false, userName: '', fontSize: 16, lineHeight: 1.85, editorFont: "'Source Serif 4',Georgia,serif",
  editorWidth: 680, spellcheck: true, saveDelay: 400, theme: 'dark', accent: '#E09D2A', hexOpacity: 9,
  sidebarWidth: 256, showWc: true, customCSS: '', autoUpdateLinks: true, createOnClick: true, showMissing: true,
  sort: 'alpha', features: null
};

var THEMES = {
  dark: { '--bg': '#1A1308', '--bg2': '#211A0B', '--bg3': '#2A2110', '--ink': '#F5E6C8', '--ink2': '#C8A86A',
    '--ink3': '#7A6040', '--border': '#3A2C10', '--border2': '#4A3818', '--hex': '#6B4F18', '--hex2': '#A0722A' },
  light: { '--bg': '#FBF5E6', '--bg2': '#FFFBF0', '--bg3': '#FFF8EE', '--ink': '#1E160A', '--ink2': '#5A4A2E',
    '--ink3': '#A0886A', '--border': '#D4B96A', '--border2': '#E8D499', '--hex': '#D4A843', '--hex2': '#C8860A' }
};

function defaultFeatures() {
  var f = {};
  FEATURES.forEach(function (x) { f[x.key] = true; });
  return f;
}

function defaultCfg() {
  var c = {};
  for (var k in CFG_DEFAULTS) c[k] = CFG_DEFAULTS[k];
  c.features = defaultFeatures();
  return c;
}

// `cfg` is one object for the page's life: other scripts keep references to it.
var cfg = defaultCfg();

function _isPlainObj(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A stored value counts only when it has its default's type (numbers finite), so no stored
// text can stop boot or reach the page as something it is not.
function readCfgValue(key, value) {
  var def = CFG_DEFAULTS[key];
  if (typeof value !== typeof def) return undefined;
  if (typeof value === 'number' && !isFinite(value)) return undefined;
  return value;
}

function loadCfg() {
  var fresh = defaultCfg();
  var stored = null;
  try {
    var text = localStorage.getItem(CFG_KEY);
    if (text != null) stored = JSON.parse(text);
  } catch (e) { stored = null; }
  if (_isPlainObj(stored)) {
    for (var k in CFG_DEFAULTS) {
      if (!hasOwn(stored, k)) continue;
      if (k === 'features') {
        if (!_isPlainObj(stored.features)) continue;
        FEATURES.forEach(function (f) {
          if (hasOwn(stored.features, f.key) && typeof stored.features[f.key] === 'boolean') fresh.features[f.key] = stored.features[f.key];
        });
        continue;
      }
      var v = readCfgValue(k, stored[k]);
      if (v !== undefined) fresh[k] = v;
    }
  }
  for (var old in cfg) delete cfg[old];
  for (var key in fresh) cfg[key] = fresh[key];
  return cfg;
}

function saveCfg() {
  saveLocal(CFG_KEY, JSON.stringify(cfg), 'Settings');  // they stay in effect either way
}

function featureOn(key) {
  if (key === 'familyTree' && !cfg.creativeMode) return false;
  return !(_isPlainObj(cfg.features) && hasOwn(cfg.features, key) && cfg.features[key] === false);
}

function setv(id, value) { var el = _byId(id); if (el) el.value = value; }
function setch(id, on) { var el = _byId(id); if (el) el.checked = !!on; }
function getv(id) { var el = _byId(id); return el ? el.value : undefined; }
function getch(id) { var el = _byId(id); return el ? !!el.checked : undefined; }

function applyCustomCSS(text) {
  var el = _byId('custom-css-style');
  if (!el) {
    el = document.createElement('style');
    el.id = 'custom-css-style';
    document.head.appendChild(el);
  }
  el.textContent = typeof text === 'string' ? text : '';
}

function _setStyle(id, prop, value) {
  var el = _byId(id);
  if (el && el.style) el.style[prop] = value;
}

function _rootStyle() {
  return document.documentElement && document.documentElement.style;
}

function applyCfg() {
  applyCustomCSS(cfg.customCSS);
  ['note-render', 'note-body'].forEach(function (id) {
    _setStyle(id, 'fontSize', cfg.fontSize + 'px');
    _setStyle(id, 'lineHeight', String(cfg.lineHeight));
    _setStyle(id, 'fontFamily', cfg.editorFont);
  });
  _setStyle('editor-inner', 'maxWidth', cfg.editorWidth + 'px');
  ['tve-sink', 'note-title', 'note-body'].forEach(function (id) {
    var el = _byId(id);
    if (el) el.spellcheck = !!cfg.spellcheck;
  });
  var root = _rootStyle();
  if (root && root.setProperty) {
    root.setProperty('--amber', cfg.accent);
    var palette = cfg.theme === 'light' ? THEMES.light : THEMES.dark;
    for (var v in palette) root.setProperty(v, palette[v]);
    // The engine's own parts of the form controls (spinners, check marks, menus) follow the theme.
    root.setProperty('color-scheme', palette === THEMES.light ? 'light' : 'dark');
  }
  _setStyle('sidebar', 'width', cfg.sidebarWidth + 'px');
  _setStyle('sidebar', 'minWidth', cfg.sidebarWidth + 'px');
  _setStyle('wc', 'display', cfg.showWc ? '' : 'none');
  var hex = _byId('hex-dyn');
  if (!hex) {
    hex = document.createElement('style');
    hex.id = 'hex-dyn';
    document.head.appendChild(hex);
  }
  hex.textContent = 'body::before{opacity:' + (cfg.hexOpacity / 100).toFixed(3) + '}';
  if (typeof readViewRestyled === 'function') readViewRestyled();
}

var FEATURE_TARGETS = {
  familyTree: { buttons: ['[data-view="trees"]', '#rp-tree-btn'], panels: ['#sb-view-trees'] },
  graphView: { buttons: ['#btn-graph', '#nb-graph'], panels: [] },
  taskItems: { buttons: ['[data-view="tasks"]'], panels: ['#sb-view-tasks'] },
  citations: { buttons: [], panels: ['#citation-panel'] },
  pdfExport: { buttons: ['#note-pdf-btn'], panels: [] },
  templates: { buttons: [], panels: [] },
  activityFeed: { buttons: ['[data-view="activity"]'], panels: ['#sb-view-activity'] },
  tagBrowser: { buttons: ['[data-view="tags"]'], panels: ['#sb-view-tags'] }
};

function applyFeatures() {
  if (typeof document === 'undefined' || !document.querySelectorAll) return;
  FEATURES.forEach(function (f) {
    var on = featureOn(f.key);
    var t = FEATURE_TARGETS[f.key];
    t.buttons.forEach(function (sel) {
      Array.prototype.forEach.call(document.querySelectorAll(sel), function (el) { el.classList.toggle('hidden', !on); });
    });
    // Never shows a panel: the view switcher does.
    if (!on) t.panels.forEach(function (sel) {
      Array.prototype.forEach.call(document.querySelectorAll(sel), function (el) { el.classList.add('hidden'); });
    });
  });
  // A view whose tab just went away falls back to the notes view.
  var view = typeof sbView === 'string' ? sbView : 'notes';
  var tab = document.querySelector('.sb-tab[data-view="' + view + '"]');
  if (tab && tab.classList.contains('hidden') && typeof switchSbView === 'function') switchSbView('notes');
}

// ---- Settings dialog ---------------------------------------------------------------------------
// key, control id, kind; numeric keys are stored as numbers.
var SETTING_CONTROLS = [
  ['startup', 'set-startup', 'select'], ['defaultType', 'set-defaultType', 'select'],
  ['defaultFolder', 'set-defaultFolder', 'text'], ['confirmDelete', 'set-confirmDelete', 'check'],
  ['trashAutoPurgeDays', 'set-trashAutoPurgeDays', 'select'], ['creativeMode', 'set-creativeMode', 'check'],
  ['userName', 'set-userName', 'text'], ['fontSize', 'set-fontSize', 'range'], ['lineHeight', 'set-lineHeight', 'select'],
  ['editorFont', 'set-editorFont', 'select'], ['editorWidth', 'set-editorWidth', 'range'],
  ['spellcheck', 'set-spellcheck', 'check'], ['saveDelay', 'set-saveDelay', 'select'],
  ['saveDelay', 'set-saveDelay2', 'select'], ['theme', 'set-theme', 'select'], ['accent', 'set-accent', 'color'],
  ['hexOpacity', 'set-hexOpacity', 'range'], ['sidebarWidth', 'set-sidebarWidth', 'range'],
  ['showWc', 'set-showWc', 'check'], ['autoUpdateLinks', 'set-autoUpdateLinks', 'check'],
  ['createOnClick', 'set-createOnClick', 'check'], ['showMissing', 'set-showMissing', 'check'],
  ['sort', 'set-sort', 'select']
];

var VALUE_LABELS = {
  fontSize: function (v) { return v + 'px'; },
  editorWidth: function (v) { return v + 'px'; },
  hexOpacity: function (v) { return v + '%'; },
  sidebarWidth: function (v) { return v + 'px'; },
  accent: function (v) { return String(v); }
};

var SETTING_FOLLOW_UPS = {
  sort: function () { drawSidebar(); },
  creativeMode: function () { applyFeatures(); drawSidebar(); drawMain(); }
};

function _controlValue(key, el, kind) {
  if (kind === 'check') return !!el.checked;
  if (typeof CFG_DEFAULTS[key] === 'number') {
    var n = Number(el.value);
    return isFinite(n) ? n : CFG_DEFAULTS[key];
  }
  return String(el.value);
}

function _showValueLabel(key) {
  var f = VALUE_LABELS[key];
  if (!f) return;
  SETTING_CONTROLS.forEach(function (c) {
    if (c[0] !== key) return;
    var lab = _byId(c[1] + '-val');
    if (lab) lab.textContent = f(cfg[key]);
  });
}

function bindSetting(key, id, kind) {
  var el = _byId(id);
  if (!el) return;
  el.addEventListener('change', function () {
    cfg[key] = _controlValue(key, el, kind);
    saveCfg();
    applyCfg();
    _showValueLabel(key);
    fillSettingsControls(key);
    if (SETTING_FOLLOW_UPS[key]) SETTING_FOLLOW_UPS[key]();
  });
  if (kind === 'range' || kind === 'color') {
    // Live preview while dragging; the value is stored when the control is let go.
    el.addEventListener('input', function () {
      cfg[key] = _controlValue(key, el, kind);
      applyCfg();
      _showValueLabel(key);
    });
  }
}

// Fills the controls from `cfg` (all, or those of one key).
function fillSettingsControls(onlyKey) {
  SETTING_CONTROLS.forEach(function (c) {
    if (onlyKey && c[0] !== onlyKey) return;
    if (c[2] === 'check') setch(c[1], cfg[c[0]]);
    else setv(c[1], String(cfg[c[0]]));
    _showValueLabel(c[0]);
  });
  if (!onlyKey) setv('set-customCSS', cfg.customCSS);
}

function drawFeatureToggles() {
  var box = _byId('features-list');
  if (!box) return;
  box.textContent = '';
  var groups = [];
  FEATURES.forEach(function (f) { if (groups.indexOf(f.group) < 0) groups.push(f.group); });
  groups.forEach(function (g) {
    var sec = document.createElement('div');
    sec.className = 'feat-group';
    var h = document.createElement('h3');
    h.textContent = g;
    sec.appendChild(h);
    FEATURES.filter(function (f) { return f.group === g; }).forEach(function (f) {
      var row = document.createElement('div');
      row.className = 's-row';
      var lab = document.createElement('label');
      lab.htmlFor = 'feat-' + f.key;
      lab.textContent = f.label;
      var desc = document.createElement('span');
      desc.className = 'feat-desc';
      desc.textContent = f.desc;
      lab.appendChild(desc);
      var box2 = document.createElement('input');
      box2.type = 'checkbox';
      box2.id = 'feat-' + f.key;
      box2.checked = featureOn(f.key);
      if (f.key === 'familyTree' && !cfg.creativeMode) box2.disabled = true;
      box2.addEventListener('change', function () {
        if (!_isPlainObj(cfg.features)) cfg.features = defaultFeatures();
        cfg.features[f.key] = !!box2.checked;
        saveCfg();
        applyFeatures();
      });
      row.appendChild(lab);
      row.appendChild(box2);
      sec.appendChild(row);
    });
    box.appendChild(sec);
  });
}

var HOTKEYS = [
  ['New note', '⌘ N'], ['Quick switcher', '⌘ O'], ['Command palette', '⌘ P'], ['Search notes', '⌘ F'],
  ['Toggle Read / Edit', '⌘ E'], ['Open graph', '⌘ G'], ['Star note', '⌘ S'], ['Delete note', '⌘ ⌫'],
  ['Bold selection', '⌘ B'], ['Italic selection', '⌘ I'], ['Open settings', '⌘ ,'], ['Close / Cancel', 'Esc']
];

function drawHotkeyList() {
  var box = _byId('hotkey-list');
  if (!box || box.childNodes && box.childNodes.length) return;
  HOTKEYS.forEach(function (h) {
    var row = document.createElement('div');
    row.className = 'hk-row';
    var a = document.createElement('span');
    a.textContent = h[0];
    var b = document.createElement('span');
    b.className = 'hk-key';
    b.textContent = h[1];
    row.appendChild(a);
    row.appendChild(b);
    box.appendChild(row);
  });
}

function showSettingsPanel(name) {
  if (typeof document === 'undefined' || !document.querySelectorAll) return;
  Array.prototype.forEach.call(document.querySelectorAll('.s-panel'), function (p) {
    p.classList.toggle('hidden', p.id !== 'sp-' + name);
  });
  Array.prototype.forEach.call(document.querySelectorAll('.sn-item'), function (b) {
    b.classList.toggle('active', b.getAttribute('data-panel') === name);
  });
  // The Sync panel asks for the current status each time it is chosen.
  if (name === 'sync') {
    try { refreshSyncPanel(); } catch (e) { logError('Settings section refresh failed:', errText(e)); }
  }
}

function _utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// The size of the note files as the page last wrote or read them.
function storageUsedText() {
  var bytes = 0;
  if (IS_DESKTOP) {
    _vaultSnapshot.forEach(function (e) { bytes += _utf8Length(e.content); });
  } else {
    try {
      var t = localStorage.getItem('tv4');
      bytes = t ? _utf8Length(t) : 0;
    } catch (e) { return 'Unknown'; }
  }
  return (bytes / 1024).toFixed(1) + ' KB';
}

function fillAboutFigures() {
  var count = 0, words = 0;
  for (var id in notes) { count++; words += wc(notes[id] && notes[id].body); }
  var about = _byId('about-notes');
  if (about) about.textContent = count.toLocaleString();
  var w = _byId('about-words');
  if (w) w.textContent = words.toLocaleString();
  var s = _byId('about-storage');
  if (s) s.textContent = storageUsedText();
}

function openSettings() {
  var ov = _byId('settings-ov');
  if (!ov) return;
  ov.classList.add('open');
  drawFeatureToggles();
  drawHotkeyList();
  [refreshVaultSection, refreshVaultSwitcherSection, refreshGlobalHotkeySection, refreshFileAssocNav,
    refreshUpdateSection, refreshSyncPanel].forEach(function (f) {
    try { f(); } catch (e) { logError('Settings section refresh failed:', errText(e)); }
  });
  fillSettingsControls();
  setv('set-worldName', getWorldName());
  fillAboutFigures();
}

function closeSettings() {
  var ov = _byId('settings-ov');
  if (ov) ov.classList.remove('open');
}

// ---- Custom CSS ----------------------------------------------------------------------------------
var _customCssTimer = null;

function _cssStatus(text) {
  var el = _byId('custom-css-status');
  if (el) el.textContent = text;
}

function onCustomCssInput() {
  cfg.customCSS = String(getv('set-customCSS') || '');
  applyCustomCSS(cfg.customCSS);
  _cssStatus('Applying…');
  if (_customCssTimer !== null) clearTimeout(_customCssTimer);
  _customCssTimer = setTimeout(function () {
    _customCssTimer = null;
    saveCfg();
    _cssStatus('Saved');
  }, 500);
}

function resetCustomCss() {
  if (String(getv('set-customCSS') || '') === '' && cfg.customCSS === '') return;
  showConfirm('Clear all custom CSS? This cannot be undone.', 'Reset', '#cc4444', function () {
    if (_customCssTimer !== null) { clearTimeout(_customCssTimer); _customCssTimer = null; }
    setv('set-customCSS', '');
    cfg.customCSS = '';
    applyCustomCSS('');
    saveCfg();
    _cssStatus('Reset');
  });
}

// ---- Downloads ---------------------------------------------------------------------------------
// Blob addresses: the window refuses data: downloads, and Chromium caps them.
function downloadText(name, text, type) {
  var url = URL.createObjectURL(new Blob([text], { type: type }));
  var a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}

function backupObject() {
  return {
    notes: notes, starred: Array.from(starred), world: getWorldName(), customTemplates: customTemplates,
    folders: folders, exportedAt: new Date().toISOString()
  };
}

function exportBackup() {
  downloadText('tovalmere-backup-' + Date.now() + '.json', JSON.stringify(backupObject(), dropFiledDataUrls, 2),
    'application/json;charset=utf-8');
}

// Strings a YAML reader turns into something else (booleans, null, numbers, dates, merge keys).
var YAML_IMPLICIT = [
  /^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|y|Y|n|N)$/,
  /^(?:~|null|Null|NULL)$/,
  /^[-+]?(?:0b[0-1_]+|0[0-7_]+|(?:0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+|[1-9][0-9_]*(?::[0-5]?[0-9])+)$/,
  /^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9_]+(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$/,
  /^(?:[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)$/,
  /^(?:<<|=)$/
];

// True when a YAML reader gives back exactly `s` for it written bare (in a flow list when
// `inList`).
function yamlPlainSafe(s, inList) {
  if (typeof s !== 'string' || s === '' || s !== s.trim()) return false;
  // Only printable characters a reader accepts bare; no line breaks, tabs or odd spaces.
  if (/[\u0000-\u001f\u007f-\u009f\u2028\u2029\ufeff\ufffe\uffff]/.test(s)) return false;
  if (/[\ud800-\udfff]/.test(s.replace(/[\ud800-\udbff][\udc00-\udfff]/g, ''))) return false;
  if (/^[-?:,\[\]{}#&*!|>'"%@`]/.test(s)) return false;
  if (s.indexOf(': ') >= 0 || s.indexOf(' #') >= 0 || /:$/.test(s)) return false;
  if (inList && /[,\[\]{}]/.test(s)) return false;
  if (/[\u0085\u00a0]/.test(s)) return false;
  return !YAML_IMPLICIT.some(function (re) { return re.test(s); });
}

function yamlValue(s, inList) {
  return yamlPlainSafe(s, inList) ? s : JSON.stringify(s);
}

function markdownDownloadText(n, full) {
  var lines = ['---', 'title: ' + yamlValue(String(n.title || '')), 'type: ' + yamlValue(String(n.type || 'note'))];
  if (full) {
    var tags = Array.isArray(n.tags) ? n.tags.filter(function (t) { return typeof t === 'string'; }) : [];
    if (tags.length) lines.push('tags: [' + tags.map(function (t) { return yamlValue(t, true); }).join(', ') + ']');
    if (typeof n.folder === 'string' && n.folder !== '') lines.push('folder: ' + yamlValue(n.folder));
  }
  lines.push('---', '');
  return lines.join('\n') + '\n' + (typeof n.body === 'string' ? n.body : '');
}

function markdownFileName(title) {
  return (title ? String(title) : 'untitled').replace(/[^A-Za-z0-9]/g, '_') + '.md';
}

function exportMarkdown() {
  for (var id in notes) {
    var n = notes[id];
    downloadText(markdownFileName(n.title), markdownDownloadText(n, true), 'text/markdown;charset=utf-8');
  }
}

function exportThisNote() {
  var n = active != null ? liveNote(active) : null;
  if (!n) { showNotice('No note open.'); return; }
  flush();
  downloadText(markdownFileName(n.title), markdownDownloadText(n, false), 'text/markdown;charset=utf-8');
}

// ---- Backup import -----------------------------------------------------------------------------
// The checked content of a backup file: {notes, customTemplates, folders, world} with only
// usable entries, or an error message.
function parseBackup(text) {
  var data;
  try { data = JSON.parse(text); } catch (e) { return { error: errText(e) }; }
  if (!_isPlainObj(data) || !_isPlainObj(data.notes)) return { error: 'Invalid backup file' };
  var out = { notes: Object.create(null), customTemplates: Object.create(null), folders: Object.create(null), world: null };
  Object.keys(data.notes).forEach(function (k) {
    if (_isPlainObj(data.notes[k])) out.notes[k] = data.notes[k];
  });
  ['customTemplates', 'folders'].forEach(function (c) {
    if (!_isPlainObj(data[c])) return;
    Object.keys(data[c]).forEach(function (k) { if (_isPlainObj(data[c][k])) out[c][k] = data[c][k]; });
  });
  if (typeof data.world === 'string' && data.world !== '') out.world = data.world;
  return out;
}

function importQuestion(backup) {
  var ids = Object.keys(backup.notes);
  var r = ids.filter(function (id) { return hasOwn(notes, id) || hasOwn(trashedNotes, id); }).length;
  var q = 'Import ' + ids.length + ' notes? They will be merged with your current notebook.';
  if (r === 1) q += ' 1 of them will replace an existing note with the same id.';
  else if (r > 1) q += ' ' + r + ' of them will replace existing notes with the same id.';
  return q;
}

function _withNoteDefaults(id, src) {
  var out = {};
  // A "__proto__" field would set the record's prototype instead of a field.
  Object.keys(src).forEach(function (k) { if (k !== '__proto__') out[k] = src[k]; });
  out.id = id;
  ['images', 'audios', 'rels', 'fields', 'tags', 'comments'].forEach(function (k) { if (!Array.isArray(out[k])) out[k] = []; });
  if (typeof out.folder !== 'string') out.folder = '';
  if (typeof out.title !== 'string') out.title = '';
  if (typeof out.body !== 'string') out.body = '';
  if (typeof out.type !== 'string' || out.type === '') out.type = 'note';
  if (typeof out.status !== 'string') out.status = '';
  if (typeof out.wordTarget !== 'number') out.wordTarget = 0;
  if (out.pdfData === undefined) out.pdfData = null;
  var now = Date.now();
  if (typeof out.createdAt !== 'number' || !isFinite(out.createdAt)) out.createdAt = now;
  if (typeof out.updatedAt !== 'number' || !isFinite(out.updatedAt)) out.updatedAt = now;
  delete out.trashedAt;
  return out;
}

function mergeBackup(backup) {
  Object.keys(backup.notes).forEach(function (id) {
    delete trashedNotes[id];
    if (id === active) prevTitle = null;
    notes[id] = _withNoteDefaults(id, backup.notes[id]);
  });
  Object.keys(backup.customTemplates).forEach(function (k) { customTemplates[k] = backup.customTemplates[k]; });
  Object.keys(backup.folders).forEach(function (k) { folders[k] = backup.folders[k]; });
  if (backup.world !== null) setWorldName(backup.world);
}

function importBackupText(text) {
  var backup = parseBackup(text);
  if (backup.error) {
    showConfirm('Could not import: ' + backup.error, 'OK', '#E09D2A', null);
    return;
  }
  showConfirm(importQuestion(backup), 'Import', '#E09D2A', function () {
    mergeBackup(backup);
    save();
    redraw();
  }, 'confirm');
}

function onBackupFileChosen() {
  var input = _byId('backup-file');
  var file = input && input.files && input.files[0];
  if (!file) return;
  file.text().then(importBackupText, function (e) {
    showConfirm('Could not import: ' + errText(e), 'OK', '#E09D2A', null);
  }).finally(function () { input.value = ''; });
}

function deleteAllNotes() {
  showConfirm('Delete ALL notes? This cannot be undone.', 'Delete all', '#cc4444', function () {
    for (var id in notes) delete notes[id];
    starred.clear();
    active = null;
    save();
    redraw();
    closeSettings();
  });
}

function openRandomNote() {
  var ids = Object.keys(notes);
  if (!ids.length) return;
  openNote(ids[Math.floor(Math.random() * ids.length)]);
}

function wireSettings() {
  if (typeof document === 'undefined' || !document.querySelectorAll) return;
  SETTING_CONTROLS.forEach(function (c) { bindSetting(c[0], c[1], c[2]); });
  var css = _byId('set-customCSS');
  if (css) css.addEventListener('input', onCustomCssInput);
  var wire = function (id, fn) { var el = _byId(id); if (el) el.addEventListener('click', fn); };
  wire('custom-css-reset', resetCustomCss);
  wire('btn-settings', openSettings);
  wire('settings-close', closeSettings);
  wire('btn-backup-download', exportBackup);
  wire('btn-export-json', exportBackup);
  wire('btn-export-md', exportMarkdown);
  wire('btn-export-note', exportThisNote);
  wire('btn-delete-all', deleteAllNotes);
  wire('btn-random', openRandomNote);
  wire('btn-setup-sync', function () { showSettingsPanel('sync'); });
  wire('btn-backup-import', function () { var f = _byId('backup-file'); if (f) f.click(); });
  var file = _byId('backup-file');
  if (file) file.addEventListener('change', onBackupFileChosen);
  var name = _byId('set-worldName');
  if (name) name.addEventListener('change', function () {
    setWorldName(String(name.value));
    save();
  });
  var ov = _byId('settings-ov');
  if (ov) ov.addEventListener('click', function (e) { if (e.target === ov) closeSettings(); });
  Array.prototype.forEach.call(document.querySelectorAll('.sn-item'), function (b) {
    b.addEventListener('click', function () { showSettingsPanel(b.getAttribute('data-panel')); });
  });
}

// The old AI key entry is never used again: it goes at every start.
try { localStorage.removeItem('tv_aikey'); } catch (e) { /* storage unavailable */ }
wireSettings();

// Focus mode: the open note alone on a plain full-window writing surface, with counts, a word
// goal, a stopwatch, generated ambient sounds and a count of the days written in focus mode.

var STREAK_KEY = 'tv_streak';
// value -> [noise amplitude, filter type, frequency, quality or null, gain]
var FOCUS_SOUNDS = {
  rain: [0.08, 'bandpass', 1200, null, 0.6],
  fire: [0.05, 'lowpass', 300, null, 0.4],
  cafe: [0.04, 'bandpass', 800, 0.5, 0.35],
  forest: [0.04, 'bandpass', 400, 0.5, 0.35],
  waves: [0.15, 'lowpass', 600, null, 0.6]
};
var _focusNoteId = null;     // the note the surface was opened for
var _focusTimer = null;
var _focusElapsedMs = 0;     // clock time counted while stopped
var _focusStartedAt = null;  // when the running stopwatch last started
var _focusAudio = null;      // {ctx, src} while a sound plays

function _focusOpen() {
  var ov = _byId('focus-ov');
  return !!ov && ov.classList.contains('open');
}

function _focusNote() {
  return _focusNoteId != null ? liveNote(_focusNoteId) : null;
}

// The stored day counter, read by type; anything else counts as no day yet.
var _unsavedStreak = null; // the counter while storage would not take it

function readStreak() {
  if (_unsavedStreak) return { last: _unsavedStreak.last, count: _unsavedStreak.count };
  var none = { last: '', count: 0 };
  var raw = null;
  try { raw = localStorage.getItem(STREAK_KEY); } catch (e) { return none; }
  if (raw == null) return none;
  var v;
  try { v = JSON.parse(raw); } catch (e) { return none; }
  if (v === null || typeof v !== 'object' || typeof v.last !== 'string' ||
      !Number.isInteger(v.count) || v.count < 0) return none;
  return { last: v.last, count: v.count };
}

function _showStreak(count) {
  var num = _byId('focus-streak-num');
  if (num) num.textContent = String(count);
}

function countStreakDay() {
  var today = new Date().toDateString();
  var s = readStreak();
  if (s.last !== today) {
    s = { last: today, count: s.count + 1 };
    if (!saveLocal(STREAK_KEY, JSON.stringify(s), 'The focus day counter')) _unsavedStreak = s;
    else _unsavedStreak = null;
  }
  _showStreak(s.count);
}

function openFocus() {
  var n = active != null ? liveNote(active) : null;
  if (!n) return;
  flush();
  _focusNoteId = n.id;
  _releaseEditorFromFocusNote();
  var ov = _byId('focus-ov');
  if (ov) ov.classList.add('open');
  var title = _byId('focus-title-area');
  if (title) title.textContent = n.title || 'Untitled';
  var ed = _byId('focus-editor');
  if (ed) { ed.value = typeof n.body === 'string' ? n.body : ''; ed.focus(); }
  updateFocusStats();
}

// While the surface holds the note, no commit may take the main editor's older text of it.
function _releaseEditorFromFocusNote() {
  if (typeof TVE !== 'undefined' && TVE && TVE._loadedNoteId === _focusNoteId) TVE._loadedNoteId = null;
}

// Writes the surface's text into its note when it changed; true when it did.
function _focusCommit() {
  var n = _focusNote(), ed = _byId('focus-editor');
  if (!n || !ed || ed.value === n.body) return false;
  keepFirstVersion(n);
  n.body = ed.value;
  n.updatedAt = Date.now();
  save();
  return true;
}

function onFocusInput() {
  if (!_focusNote()) return;
  _focusCommit();
  _releaseEditorFromFocusNote();
  updateFocusStats();
  countStreakDay();
}

function closeFocus() {
  var ov = _byId('focus-ov');
  if (_focusNote()) _focusCommit();
  _focusNoteId = null;
  stopFocusTimer();
  stopFocusSound();
  if (ov) ov.classList.remove('open');
  drawMain();
  drawRight();
}

function updateFocusStats() {
  var n = _focusNote(), ed = _byId('focus-editor');
  var text = ed ? ed.value : '';
  var td = _byId('focus-title-display');
  if (td) td.textContent = n && n.title ? n.title : 'Untitled';
  var sd = _byId('focus-stats-display');
  if (sd) sd.textContent = wc(text).toLocaleString() + ' words · ' + text.length.toLocaleString() + ' chars';
  updateFocusProgress();
}

// The goal's percentage for a word count: null without a goal.
function focusGoalPercent(words, goalText) {
  var goal = parseInt(goalText, 10);
  if (!(goal > 0)) return null;
  return Math.min(100, Math.round(words / goal * 100));
}

function updateFocusProgress() {
  var ed = _byId('focus-editor'), inp = _byId('focus-goal-inp');
  var p = focusGoalPercent(wc(ed ? ed.value : ''), inp ? inp.value : '');
  var fill = _byId('focus-progress-fill'), pct = _byId('focus-goal-pct');
  if (fill) fill.style.width = (p === null ? 0 : p) + '%';
  if (pct) pct.textContent = p === null ? '' : p + '%';
}

// ---- Stopwatch: clock time, so a throttled timer in a hidden window loses nothing ----------------
function _focusElapsedSeconds() {
  var ms = _focusElapsedMs + (_focusStartedAt !== null ? Date.now() - _focusStartedAt : 0);
  return Math.floor(ms / 1000);
}

function formatStopwatch(sec) {
  return Math.floor(sec / 60) + ':' + ('0' + (sec % 60)).slice(-2);
}

function _drawFocusTimer() {
  var d = _byId('focus-timer-display');
  if (d) d.textContent = formatStopwatch(_focusElapsedSeconds());
}

function startFocusTimer() {
  if (_focusStartedAt !== null) return;
  _focusStartedAt = Date.now();
  _focusTimer = setInterval(_drawFocusTimer, 1000);
  var b = _byId('focus-timer-btn');
  if (b) b.textContent = '⏸';
}

function stopFocusTimer() {
  if (_focusStartedAt !== null) _focusElapsedMs += Date.now() - _focusStartedAt;
  _focusStartedAt = null;
  if (_focusTimer !== null) clearInterval(_focusTimer);
  _focusTimer = null;
  var b = _byId('focus-timer-btn');
  if (b) b.textContent = '▶';
  _drawFocusTimer();
}

// ---- Ambient sound -------------------------------------------------------------------------------
function playFocusSound(value) {
  stopFocusSound();
  if (!value || !hasOwn(FOCUS_SOUNDS, value)) return;
  var s = FOCUS_SOUNDS[value];
  try {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    var ctx = new Ctx();
    _focusAudio = { ctx: ctx, src: null };
    var buf = ctx.createBuffer(1, Math.round(ctx.sampleRate * 2), ctx.sampleRate);
    var data = buf.getChannelData(0);
    for (var i = 0; i < data.length; i++) data[i] = (Math.random() * 2 - 1) * s[0];
    var src = ctx.createBufferSource();
    src.buffer = buf;
    src.loop = true;
    var filter = ctx.createBiquadFilter();
    filter.type = s[1];
    filter.frequency.value = s[2];
    if (s[3] !== null) filter.Q.value = s[3];
    var gain = ctx.createGain();
    gain.gain.value = s[4];
    src.connect(filter);
    filter.connect(gain);
    gain.connect(ctx.destination);
    src.start();
    _focusAudio.src = src;
  } catch (e) {
    logWarn('Audio unavailable');
    stopFocusSound();
  }
}

function stopFocusSound() {
  var a = _focusAudio;
  _focusAudio = null;
  if (!a) return;
  try { if (a.src) a.src.stop(); } catch (e) { /* never started */ }
  try { if (a.ctx && a.ctx.close) a.ctx.close().catch(function () {}); } catch (e) { /* already closed */ }
}

function onFocusKey(e) {
  if (e.key === 'Escape' && _focusOpen()) { e.preventDefault(); closeFocus(); }
}

function wireFocus() {
  on('btn-focus-mode', 'click', openFocus);
  on('focus-exit', 'click', closeFocus);
  on('focus-editor', 'input', onFocusInput);
  on('focus-goal-inp', 'input', updateFocusProgress);
  on('focus-timer-btn', 'click', function () { if (_focusStartedAt !== null) stopFocusTimer(); else startFocusTimer(); });
  on('focus-sound', 'change', function () { playFocusSound(_byId('focus-sound').value); });
  if (typeof document !== 'undefined' && document.addEventListener) document.addEventListener('keydown', onFocusKey);
  _showStreak(readStreak().count);
}

wireFocus();

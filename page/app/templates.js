// Template variables: "{{date}}" and its kin, filled in when a note is made from a template.

var TEMPLATE_MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December'];
var TEMPLATE_WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
var TEMPLATE_VAR_RE = /\{\{(date:long|date:short|date|time:12|time|datetime|weekday|month|year|title|folder|timestamp|iso)\}\}/g;

function _tplPad2(n) { return (n < 10 ? '0' : '') + n; }

// The variables' values at one clock reading (`now`, milliseconds; the current time when left out).
function templateValues(title, folder, now) {
  var d = new Date(now == null ? Date.now() : now);
  var y = d.getFullYear(), mo = d.getMonth(), day = d.getDate(), h = d.getHours(), mi = d.getMinutes();
  var date = y + '-' + _tplPad2(mo + 1) + '-' + _tplPad2(day);
  var time = _tplPad2(h) + ':' + _tplPad2(mi);
  return {
    'date': date,
    'date:long': TEMPLATE_WEEKDAYS[d.getDay()] + ', ' + TEMPLATE_MONTHS[mo] + ' ' + day + ', ' + y,
    'date:short': _tplPad2(day) + '/' + _tplPad2(mo + 1) + '/' + y,
    'time': time,
    'time:12': ((h % 12) || 12) + ':' + _tplPad2(mi) + ' ' + (h < 12 ? 'AM' : 'PM'),
    'datetime': date + ' ' + time,
    'weekday': TEMPLATE_WEEKDAYS[d.getDay()],
    'month': TEMPLATE_MONTHS[mo],
    'year': String(y),
    'title': title || 'Untitled',
    'folder': folder || '',
    'timestamp': String(d.getTime()),
    'iso': d.toISOString()
  };
}

// One pass: a value goes in as written, and a value that reads like a variable stays so.
function resolveTemplateVars(text, title, folder, now) {
  var values = templateValues(title, folder, now);
  return String(text == null ? '' : text).replace(TEMPLATE_VAR_RE, function (all, name) { return values[name]; });
}

function applyTemplateToNote(note) {
  if (!note) return;
  var now = Date.now();
  var title = typeof note.title === 'string' ? note.title : '';
  var folder = typeof note.folder === 'string' ? note.folder : '';
  if (typeof note.body === 'string') note.body = resolveTemplateVars(note.body, title, folder, now);
  var resolved = resolveTemplateVars(title, title, folder, now);
  note.title = resolved;
  (Array.isArray(note.fields) ? note.fields : []).forEach(function (f) {
    if (f && typeof f.value === 'string') f.value = resolveTemplateVars(f.value, resolved, folder, now);
  });
}

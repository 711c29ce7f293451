// Data queries: a fenced block of the language dataview lists or tabulates live notes when
// the note is rendered.

function dvParse(src) {
  var lines = String(src == null ? '' : src).split('\n').map(function (l) { return l.trim(); })
    .filter(function (l) { return l !== ''; });
  if (!lines.length) return null;
  var q = { mode: 'TABLE', columns: [], field: '', from: null, where: null, sort: null, limit: 50 };
  var first = lines[0];
  // A bare keyword counts as well as one followed by a blank.
  var head = /^(TABLE|LIST)(?:\s|$)/i.exec(first);
  if (head && head[1].toUpperCase() === 'LIST') {
    q.mode = 'LIST';
    q.field = first.slice(4).trim();
  } else if (head) {
    q.columns = first.slice(5).split(',').map(function (c) { return c.trim(); }).filter(Boolean);
  }
  for (var i = 1; i < lines.length; i++) {
    var m = /^(FROM|WHERE|SORT|LIMIT)\s+(.*)$/i.exec(lines[i]);
    if (!m) continue;
    var kw = m[1].toUpperCase(), rest = m[2].trim();
    if (kw === 'FROM') q.from = rest;
    else if (kw === 'WHERE') q.where = rest;
    else if (kw === 'SORT') {
      var w = rest.split(/\s+/);
      q.sort = { field: w[0] || '', desc: (w[1] || '').toUpperCase() === 'DESC' };
    } else {
      var n = /^\d+/.exec(rest);
      q.limit = n && +n[0] > 0 ? +n[0] : 50;
    }
  }
  return q;
}

function dvCustom(note, name) {
  var fields = Array.isArray(note.fields) ? note.fields : [];
  for (var i = 0; i < fields.length; i++) {
    var f = fields[i];
    if (f && typeof f.label === 'string' && f.label.toLowerCase() === name) return f.value == null ? '' : String(f.value);
  }
  return null;
}

function dvWhereValue(note, name) {
  switch (name) {
    case 'type': return note.type || '';
    case 'title': return note.title || '';
    case 'folder': return note.folder || '';
    case 'words': return wc(note.body);
    case 'tags': return (note.tags || []).join(',');
    default: { var v = dvCustom(note, name); return v == null ? '' : v; }
  }
}

function dvSortValue(note, name) {
  switch (name) {
    case 'title': return note.title || '';
    case 'type': return note.type || '';
    case 'words': return wc(note.body);
    case 'updated': return note.updatedAt || 0;
    case 'created': return note.createdAt || 0;
    default: { var v = dvCustom(note, name); return v == null ? '' : v; }
  }
}

function dvNumber(v) {
  if (typeof v === 'number') return isFinite(v) ? v : null;
  var s = String(v).trim();
  if (s === '' || !isFinite(Number(s))) return null;
  return Number(s);
}

// WHERE field operator value, read by hand: a pattern with a blank-tolerant field name and
// optional blanks before the operator backtracks without bound on long runs of blanks.
function dvWhereClause(text) {
  var opAt = -1, opLen = 0;
  var sym = /[<>=!]+/.exec(text);
  var word = /contains/i.exec(text);
  if (sym) { opAt = sym.index; opLen = sym[0].length; }
  if (word && (opAt < 0 || word.index < opAt)) { opAt = word.index; opLen = 8; }
  if (opAt < 1) return null;
  var field = text.slice(0, opAt).trimEnd();
  if (!/^\w[\w ]*$/.test(field)) return null;
  return { field: field.trim().toLowerCase(), op: text.slice(opAt, opAt + opLen).toLowerCase(),
    value: text.slice(opAt + opLen).replace(/^\s+/, '') };
}

function dvPasses(note, clause) {
  var have = dvWhereValue(note, clause.field);
  var want = clause.value.replace(/^["']/, '').replace(/["']$/, '');
  var a = dvNumber(have), b = dvNumber(want);
  var sa = String(have), sb = String(want);
  switch (clause.op) {
    case '>': return a != null && b != null ? a > b : sa > sb;
    case '<': return a != null && b != null ? a < b : sa < sb;
    case '>=': return a != null && b != null ? a >= b : sa >= sb;
    case '<=': return a != null && b != null ? a <= b : sa <= sb;
    case '=': case '==': return sa.toLowerCase() === sb.toLowerCase();
    case '!=': return sa.toLowerCase() !== sb.toLowerCase();
    case 'contains': return sa.toLowerCase().indexOf(sb.toLowerCase()) >= 0;
    default: return true;
  }
}

function dvFrom(list, from) {
  if (!from) return list;
  if (from[0] === '#') {
    var tag = from.slice(1).toLowerCase();
    return list.filter(function (n) {
      return (n.tags || []).some(function (t) { return String(t).toLowerCase() === tag; }) ||
        noteInlineTags(n).some(function (t) { return t.toLowerCase().indexOf(tag) === 0; });
    });
  }
  if (from.length >= 2 && from[0] === '"' && from[from.length - 1] === '"') {
    var folder = from.slice(1, -1).toLowerCase();
    return list.filter(function (n) { return String(n.folder || '').toLowerCase() === folder; });
  }
  var type = from.toLowerCase();
  return list.filter(function (n) { return n.type === type; });
}

function dvTitleLink(n) {
  return '<span class="dv-link" data-id="' + esc(n.id) + '">' + esc(n.title || 'Untitled') + '</span>';
}

function dvCell(n, col) {
  var c = col.toLowerCase();
  if (c === 'type') {
    var t = hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
    return '<span style="color:' + t.color + '">' + esc(t.label) + '</span>';
  }
  if (c === 'folder') return n.folder ? esc(n.folder) : '—';
  if (c === 'tags') {
    var tags = n.tags || [];
    return tags.length ? tags.map(function (t) {
      return '<span style="color:var(--accent, #c8860a)">#' + esc(t) + '</span>';
    }).join(' ') : '—';
  }
  if (c === 'words') return wc(n.body).toLocaleString();
  if (c === 'updated' || c === 'created') {
    var ms = c === 'updated' ? n.updatedAt : n.createdAt;
    return ms ? esc(new Date(ms).toLocaleDateString()) : '—';
  }
  var v = dvCustom(n, c);
  return v == null || v === '' ? '—' : esc(v);
}

function runDataview(src) {
  var q = dvParse(src);
  if (!q) return '<div class="dv-err">Empty query</div>';
  try {
    var list = Object.keys(notes).map(function (id) { return notes[id]; }).filter(Boolean);
    list = dvFrom(list, q.from);
    if (q.where) {
      var clause = dvWhereClause(q.where);
      if (clause) {
        try {
          list = list.filter(function (n) { return dvPasses(n, clause); });
        } catch (e) { /* a filter that fails keeps every note */ }
      }
    }
    if (q.sort && q.sort.field) {
      var f = q.sort.field.toLowerCase();
      list = list.slice().sort(function (x, y) {
        var a = dvSortValue(x, f), b = dvSortValue(y, f);
        var na = dvNumber(a), nb = dvNumber(b);
        var r = na != null && nb != null ? na - nb : String(a).localeCompare(String(b));
        return q.sort.desc ? -r : r;
      });
    }
    list = list.slice(0, q.limit);
    if (!list.length) return '<div class="dv-block"><div class="dv-empty">No results</div></div>';
    var header = '<div class="dv-header">⬡ Dataview · ' + list.length + ' result' + (list.length === 1 ? '' : 's') + '</div>';
    if (q.mode === 'LIST') {
      var field = q.field.toLowerCase();
      return '<div class="dv-block">' + header + '<ul class="dv-list">' + list.map(function (n) {
        var v = '';
        if (field === 'type') v = n.type || '';
        else if (field && field !== 'title') { var cv = dvCustom(n, field); v = cv == null ? '' : cv; }
        return '<li>' + dvTitleLink(n) + (v !== '' ? ' — ' + esc(v) : '') + '</li>';
      }).join('') + '</ul></div>';
    }
    var cols = q.columns.length ? q.columns : ['type', 'folder', 'tags'];
    var head = '<tr><th>Title</th>' + cols.map(function (c) { return '<th>' + esc(c) + '</th>'; }).join('') + '</tr>';
    var rows = list.map(function (n) {
      return '<tr><td>' + dvTitleLink(n) + '</td>' + cols.map(function (c) { return '<td>' + dvCell(n, c) + '</td>'; }).join('') + '</tr>';
    }).join('');
    return '<div class="dv-block">' + header + '<table class="dv-table"><thead>' + head + '</thead><tbody>' + rows +
      '</tbody></table></div>';
  } catch (e) {
    return '<div class="dv-block"><div class="dv-err">Query error: ' + esc(e && e.message ? e.message : e) + '</div></div>';
  }
}

function attachDataviewLinks(container) {
  if (!container || typeof container.querySelectorAll !== 'function') return;
  container.querySelectorAll('.dv-link[data-id]').forEach(function (el) {
    if (el._tvDv) return;
    el._tvDv = true;
    el.addEventListener('click', function () {
      var id = el.getAttribute('data-id');
      if (id && liveNote(id)) openNote(id);
    });
  });
}

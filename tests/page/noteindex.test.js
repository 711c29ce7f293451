'use strict';
// The vault's index against fresh computations over every note, through a seeded random run of
// the changes the page makes: body edits, title changes with and without their link renames,
// tags, types, folders and relationships changed in place, new notes, trash, restore, a store
// replaced by a reload, and questions asked twice with nothing changed in between.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('./harness');

function page() {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  // Like the real one, every save announces a change to the page's indexes.
  ctx.save = () => { ctx.modelChanged(); };
  ctx.redraw = () => {};
  ctx.drawTrashView = () => {};
  return ctx;
}

function rng(seed) {
  return () => {
    seed = (seed + 0x6D2B79F5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---- Fresh answers: each reads every live note, in the store's order ---------------------------
const LINK = /\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;
const slug = (t) => String(t == null ? '' : t).trim().toLowerCase();
// A link's target as it resolves: the whole target when a note has it as title, else its part
// before the first "#" when a note has that (else the whole target, naming no note).
function resolved(idx, t) {
  const whole = slug(t), h = t.indexOf('#');
  if (whole in idx || h < 0) return whole;
  const base = slug(t.slice(0, h));
  return base !== '' && base in idx ? base : whole;
}
const targets = (ctx, body) => {
  const idx = ctx.tidx();
  return [...String(body || '').matchAll(LINK)].map((m) => resolved(idx, m[1]));
};
const liveNotes = (ctx) => Object.keys(ctx.notes).map((id) => ctx.notes[id]);

function freshBacklinks(ctx, n) {
  const key = slug(n.title);
  if (!key) return [];
  return liveNotes(ctx).filter((o) => o.id !== n.id && targets(ctx, o.body).includes(key)).map((o) => o.id);
}

function freshSuggestions(ctx, n) {
  const existing = new Set(targets(ctx, n.body));
  existing.add(slug(n.title));
  const words = new Set(String(n.body || '').toLowerCase().split(/[^a-z0-9_]+/).filter((w) => w.length > 4));
  const tags = Array.isArray(n.tags) ? n.tags : [];
  const out = [];
  for (const o of liveNotes(ctx)) {
    if (out.length >= 8) break;
    if (o.id === n.id || existing.has(slug(o.title))) continue;
    const shared = tags.filter((t) => (o.tags || []).includes(t))[0];
    if (words.has(slug(o.title))) out.push([o.id, 'title match']);
    else if (shared !== undefined) out.push([o.id, 'shared tag: ' + shared]);
    else if (o.type === n.type && n.type !== 'note') out.push([o.id, 'same type: ' + n.type]);
  }
  return out;
}

function freshInbound(ctx, n) {
  const idx = ctx.tidx();
  const linked = idx[slug(n.title)] === n.id ? new Set(freshBacklinks(ctx, n)) : new Set();
  return liveNotes(ctx).filter((o) => o.id !== n.id && (linked.has(o.id) ||
    (o.rels || []).some((r) => r && String(r.toId) === n.id))).map((o) => o.id);
}

function check(ctx, what) {
  const folders = [...new Set(liveNotes(ctx).map((o) => String(o.folder || '').trim()).filter(Boolean))]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual(plain(ctx.folderNames()), folders, what + ': folders');
  const tags = [...new Set(liveNotes(ctx).flatMap((o) => o.tags || []))].sort((a, b) => a.localeCompare(b));
  assert.deepEqual(plain(ctx.vaultTags()), tags, what + ': tags');
  assert.deepEqual(plain({ ...ctx.noteTitleIndex() }), plain({ ...ctx.tidx() }), what + ': title index');
  for (const n of liveNotes(ctx)) {
    assert.deepEqual(plain(ctx.backlinkNotes(n).map((o) => o.id)), freshBacklinks(ctx, n), what + ': backlinks of ' + n.id);
    assert.deepEqual(plain(ctx.computeSuggestedLinks(n).map((s) => [s.note.id, s.reason])), freshSuggestions(ctx, n),
      what + ': suggestions for ' + n.id);
    const out = new Set(plain(ctx.computeLocalNeighbors(n.id).outbound.map((o) => o.id)));
    const inbound = freshInbound(ctx, n).filter((id) => !out.has(id));
    assert.deepEqual(plain(ctx.computeLocalNeighbors(n.id).inbound.map((o) => o.id)), inbound, what + ': inbound of ' + n.id);
    // What the panel draws: the first few of the same list, and how many there are in all.
    for (const limit of [0, 1, 3]) {
      const few = ctx._localNeighbours(n.id, limit);
      assert.equal(few.count, out.size + inbound.length, what + ': neighbour count of ' + n.id);
      assert.deepEqual(plain(few.inbound.map((o) => o.id)), inbound.slice(0, Math.max(0, limit - out.size)),
        what + ': first ' + limit + ' neighbours of ' + n.id);
    }
  }
}

const TITLES = ['Harbour', 'harbour ', 'Lighthouse', 'Quay', 'Tovalmere', 'Beacon', 'Storms', 'Dragon', ''];
const WORDS = ['harbour', 'lighthouse', 'beacon', 'storms', 'dragon', 'tovalmere', 'quay', 'short', 'words'];
const TAGS = ['sea', 'town', 'myth', 'Sea'];
const TYPES = ['note', 'character', 'location', 'lore'];

// With `heads`, links point into notes too ("[[Harbour#Storms]]") and some titles hold a "#".
function randomRun(seeds, heads) {
  const titles = heads ? TITLES.concat(['Quay#Night', 'Harbour#']) : TITLES;
  for (const seed of seeds) {
    const ctx = page();
    const r = rng(seed);
    const pick = (xs) => xs[Math.floor(r() * xs.length)];
    const head = () => (heads && r() < 0.5 ? '#' + pick(['Night', 'Storms', ' Storms ', '']) : '');
    const body = () => Array.from({ length: 1 + Math.floor(r() * 6) }, () =>
      r() < 0.4 ? '[[' + pick(titles.filter(Boolean)) + head() + (r() < 0.3 ? '|shown' : '') + ']]' : pick(WORDS)).join(' ');
    const ids = () => Object.keys(ctx.notes);
    for (let i = 0; i < 14; i++) {
      const n = ctx.mkNote(pick(titles), pick(TYPES));
      n.body = body();
      n.tags = r() < 0.6 ? [pick(TAGS)] : [];
      n.folder = r() < 0.5 ? pick(['Places', ' Places', 'People', '']) : '';
      ctx.save();
    }
    const steps = {
      edit() { const n = ctx.notes[pick(ids())]; n.body = body(); ctx.save(); },
      title() { const n = ctx.notes[pick(ids())]; n.title = pick(titles); ctx.save(); },
      rename() {
        const n = ctx.notes[pick(ids())], old = n.title, now = pick(titles.filter(Boolean));
        n.title = now;
        ctx.renameWikilinksAcrossVault(old, now);
        ctx.save();
      },
      tagAdd() { const n = ctx.notes[pick(ids())]; n.tags.push(pick(TAGS)); ctx.save(); },
      tagDrop() { const n = ctx.notes[pick(ids())]; n.tags.splice(0, 1); ctx.save(); },
      type() { const n = ctx.notes[pick(ids())]; n.type = pick(TYPES); ctx.save(); },
      folder() { const n = ctx.notes[pick(ids())]; n.folder = pick(['Places', 'People ', '', 'Ships']); ctx.save(); },
      relate() { ctx.addRel(pick(ids()), pick(['ally', 'parent', 'rival']), pick(ids())); },
      unrelate() {
        const n = ctx.notes[pick(ids())];
        if (n.rels.length) ctx.removeRel(n.id, n.rels[0].id);
      },
      create() { const n = ctx.mkNote(pick(titles)); n.body = body(); ctx.save(); },
      trash() { if (ids().length > 3) { ctx._moveToTrash(pick(ids())); ctx.save(); } },
      restore() { const t = Object.keys(ctx.trashedNotes); if (t.length) ctx.restoreNote(pick(t)); },
      // Between two questions: the note comes back last in the order.
      trashAndBack() { const id = pick(ids()); ctx._moveToTrash(id); ctx.save(); ctx.restoreNote(id); },
      reload() {
        const fresh = Object.create(null);
        for (const id of ids()) fresh[id] = { ...ctx.notes[id], tags: [...ctx.notes[id].tags], rels: [...ctx.notes[id].rels] };
        ctx.notes = fresh;
      },
      none() {},
    };
    const names = Object.keys(steps);
    check(ctx, seed + ' start');
    for (let i = 0; i < 160; i++) {
      const name = pick(names);
      steps[name]();
      check(ctx, seed + ' step ' + i + ' (' + name + ')');
    }
  }
}

test('the index answers as a fresh walk does through a random run of changes', () => {
  randomRun([1, 7, 2026], false);
});

test('heading links resolve in the index as a fresh walk resolves them, through the same run', () => {
  randomRun([3, 11, 43], true);
});

test('with nothing changed, questions about a note walk no other note', () => {
  const ctx = page();
  for (let i = 0; i < 50; i++) {
    const n = ctx.mkNote('N' + i, i % 2 ? 'character' : 'note');
    n.body = 'See [[N' + (i + 1) + ']]';
    n.tags = ['t' + (i % 3)];
  }
  ctx.save();
  const n = ctx.notes[Object.keys(ctx.notes)[10]];
  ctx.backlinkNotes(n);
  // Every walk over the store asks for its keys.
  let walks = 0;
  ctx.notes = new Proxy(ctx.notes, { ownKeys(t) { walks++; return Reflect.ownKeys(t); } });
  ctx.backlinkNotes(n);
  walks = 0;
  for (const id of Object.keys(ctx.notes).slice(0, 5)) {
    const o = ctx.notes[id];
    ctx.backlinkNotes(o);
    ctx.computeSuggestedLinks(o);
    ctx.computeLocalNeighbors(id);
    ctx.noteTitleIndex();
    ctx.folderNames();
    ctx.vaultTags();
  }
  walks -= 1; // the Object.keys above
  assert.equal(walks, 0);
  // A change is caught up with in one walk.
  n.body = 'now [[N3]]';
  ctx.save();
  walks = 0;
  assert.deepEqual(plain(ctx.backlinkNotes(ctx.notes[Object.keys(ctx.notes)[3]]).map((o) => o.title)), ['N2', 'N10']);
  assert.equal(walks, 2); // the sync, and Object.keys in this test
});

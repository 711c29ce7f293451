'use strict';
// Template variables against Python's datetime, in two time zones, and their use on new notes.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadPage, plain } = require('./harness');

const ORACLE = path.join(__dirname, 'oracles', 'template_clock.py');

// Wall times: y, month (1-12), d, h, mi, s, ms.
const WALLS = [
  ['midnight', [2024, 3, 7, 0, 0, 0, 0]],
  ['five past midnight', [2024, 3, 7, 0, 5, 0, 0]],
  ['noon', [2024, 3, 7, 12, 0, 0, 0]],
  ['half past one', [2024, 3, 7, 13, 30, 0, 0]],
  ['last millisecond', [2024, 12, 31, 23, 59, 59, 999]],
  ['leap day', [2024, 2, 29, 9, 7, 0, 0]],
  ['spring forward', [2024, 3, 10, 3, 0, 0, 0]],
  ['in the skipped hour', [2024, 3, 10, 2, 30, 0, 0]],
  ['fall back, first', [2024, 11, 3, 1, 30, 0, 0], 0],
  ['fall back, second', [2024, 11, 3, 1, 30, 0, 0], 1],
];

for (const zone of ['UTC', 'America/New_York']) {
  test('every variable matches Python at each clock reading in ' + zone, () => {
    const cases = WALLS.map(([, wall, fold]) => ({ zone, wall, fold: fold || 0 }));
    const want = JSON.parse(execFileSync('/usr/bin/python3', [ORACLE], { input: JSON.stringify(cases) }));
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      const ctx = loadPage();
      const names = Object.keys(want[0].values);
      want.forEach(({ ms, values }, i) => {
        const text = names.join('|');
        assert.equal(ctx.resolveTemplateVars(text, 'T', 'F', ms), names.map((k) => values[k]).join('|'), WALLS[i][0]);
      });
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
    }
  });
}

test('values go in as written, at every occurrence, in one pass', () => {
  const ctx = loadPage();
  const cases = [
    ['{{title}} and {{title}}', 'a$&b', '', 'a$&b and a$&b'],
    ["{{title}}$'", "$`x$1", '', "$`x$1$'"],
    ['{{folder}}/{{title}}', '{{folder}}', 'Top/Sub', 'Top/Sub/{{folder}}'],
    ['{{title}}|{{folder}}', '', '', 'Untitled|'],
    ['{{unknown}} {{ date }} {{Date}} {date}', 'x', '', '{{unknown}} {{ date }} {{Date}} {date}'],
  ];
  for (const [text, title, folder, want] of cases) assert.equal(ctx.resolveTemplateVars(text, title, folder, 0), want, text);
});

test('a note from a template: body and title with the old title, fields with the new one', () => {
  const ctx = loadPage();
  const n = {
    title: '{{year}} $& {{title}}', folder: 'Work', body: '# {{title}}\n{{folder}}',
    fields: [{ label: 'Name', kind: 'text', value: '{{title}}' }, { label: 'N', kind: 'number', value: 3 }],
  };
  ctx.applyTemplateToNote(n);
  const year = String(new Date().getFullYear());
  assert.equal(n.body, '# {{year}} $& {{title}}\nWork');
  assert.equal(n.title, year + ' $& {{year}} $& {{title}}');
  assert.deepEqual(plain(n.fields), [{ label: 'Name', kind: 'text', value: n.title }, { label: 'N', kind: 'number', value: 3 }]);
});

test('mkNote from a template titled "{{date}}" gives today\'s date', () => {
  const ctx = loadPage();
  ctx.save = () => {};
  ctx.customTemplates['my-day'] = { id: 'my-day', name: 'Daily', type: 'journal', body: 'Log {{date}}', fields: [] };
  const n = ctx.mkNote('{{date}}', 'journal', 'my-day');
  const d = new Date();
  const today = d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
  assert.equal(n.title, today);
});

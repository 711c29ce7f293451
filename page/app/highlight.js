// Code-block colouring: one line at a time, rules tried in order at the current position.
// Patterns are sticky (anchored where the scan stands) and words only start at a word
// boundary, so a line is read once from left to right.

var TVHighlight = (function () {
  var STYLE = {
    keyword: 'color:var(--hl-kw)',
    string: 'color:var(--hl-str)',
    number: 'color:var(--hl-num)',
    comment: 'color:var(--hl-cmt);font-style:italic',
    function: 'color:var(--hl-fn)',
    operator: 'color:var(--hl-op)',
    property: 'color:var(--hl-prop)',
    tag: 'color:var(--hl-tag)',
    attribute: 'color:var(--hl-attr)',
    regex: 'color:var(--hl-regex)',
    type: 'color:var(--hl-type)',
    constant: 'color:var(--hl-const)'
  };

  var WORD_START = '(?<![\\w$])';

  function words(list, flags) {
    return new RegExp('\\b(?:' + list.split(' ').join('|') + ')\\b', 'y' + (flags || ''));
  }
  function re(src, flags) { return new RegExp(src, 'y' + (flags || '')); }

  // Quoted text and block comments can stay open to the end of the line. Once a scan from
  // one opener ran off the end (-2), no later opener on the line can find an end either (the
  // scans meet in step), so the failure is remembered for the rest of the line.
  function quoted(q) {
    return { open: q, scan: function (line, pos) {
      if (line[pos] !== q) return -1;
      for (var i = pos + 1; i < line.length; i++) {
        var c = line[i];
        if (c === '\\') { i++; continue; }
        if (c === q) return i + 1;
      }
      return -2;
    } };
  }
  function delimited(open, close) {
    return { open: open, scan: function (line, pos) {
      if (!line.startsWith(open, pos)) return -1;
      var end = line.indexOf(close, pos + open.length);
      return end < 0 ? -2 : end + close.length;
    } };
  }
  function jsRegex() {
    return { open: '/', scan: function (line, pos) {
      if (line[pos] !== '/') return -1;
      var next = line[pos + 1];
      if (next === undefined || next === '*' || /\s/.test(next)) return -1;
      var i = pos + 1, n = 0;
      for (; i < line.length; i++) {
        var c = line[i];
        if (c === '\\') { i++; n++; continue; }
        if (c === '/') break;
        n++;
      }
      if (i >= line.length) return -2;
      if (n === 0) return -1;
      i++;
      while (i < line.length && 'gimsuy'.indexOf(line[i]) >= 0) i++;
      return i;
    } };
  }

  function rule(cls, pattern) { return { cls: cls, re: pattern }; }
  function scanRule(cls, scanner) { return { cls: cls, scanner: scanner }; }

  var NUM = WORD_START + '(?:0[xX][0-9a-fA-F]+|\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?)';
  var OPRUN = '[+\\-*/%&|^~<>=!]+';

  var LANGS = {
    javascript: [
      rule('comment', re('//.*')),
      scanRule('comment', delimited('/*', '*/')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")), scanRule('string', quoted('`')),
      scanRule('regex', jsRegex()),
      rule('keyword', words('function class extends new return if else for while do switch case break continue try catch finally throw import export default from const let var async await yield typeof instanceof in of void delete this super static get set')),
      rule('constant', words('true false null undefined NaN Infinity')),
      rule('type', re(WORD_START + '[A-Z][\\w$]*')),
      rule('function', re(WORD_START + '[A-Za-z_$][\\w$]*(?=\\s*\\()')),
      rule('number', re(NUM)),
      rule('operator', re('[{}\\[\\]();,.:?!]')),
      rule('operator', re(OPRUN))
    ],
    python: [
      rule('comment', re('#.*')),
      scanRule('string', delimited('"""', '"""')), scanRule('string', delimited("'''", "'''")),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")),
      rule('keyword', words('def class return if elif else for while break continue try except finally raise import from as with pass lambda yield global nonlocal del assert in not and or is')),
      rule('constant', words('True False None')),
      rule('type', re(WORD_START + '[A-Z]\\w*')),
      rule('function', re(WORD_START + '[a-z_]\\w*(?=\\()')),
      rule('number', re(NUM)),
      rule('operator', re('[@\\[\\]{}();,.:]')),
      rule('operator', re(OPRUN))
    ],
    css: [
      scanRule('comment', delimited('/*', '*/')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")),
      rule('tag', re('(?<![\\w-])[.#]?[A-Za-z][\\w-]*\\s*(?=\\{)')),
      rule('property', re('(?<![\\w-])[\\w-]+\\s*(?=:)')),
      rule('number', re('#[0-9a-fA-F]{3,8}(?![0-9a-fA-F])')),
      rule('number', re('(?<![\\w-])\\d+(?:\\.\\d+)?(?:px|em|rem|%|vh|vw|pt|s|ms|deg)?')),
      rule('function', re('(?<![\\w-])(?:var|calc|rgba|rgb|hsla|hsl|url|linear-gradient|radial-gradient)(?![\\w-])')),
      rule('operator', re('[:;{}(),]'))
    ],
    html: [
      scanRule('comment', delimited('<!--', '-->')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")),
      rule('tag', re('</?[A-Za-z][\\w:-]*')),
      rule('attribute', re('(?<![\\w:-])[A-Za-z][\\w:-]*\\s*(?==)')),
      rule('operator', re('[<>/=!]')),
      rule('constant', re('&\\w+;'))
    ],
    json: [
      { cls: 'property', scanner: { open: '"', scan: function (line, pos) {
        var end = QUOTED_DQ.scan(line, pos);
        if (end < 0) return end;
        var j = end;
        while (j < line.length && /\s/.test(line[j])) j++;
        return line[j] === ':' ? j : -1;
      } } },
      scanRule('string', quoted('"')),
      rule('constant', words('true false null')),
      rule('number', re('-?(?<![\\w$])\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?')),
      rule('operator', re('[{}\\[\\]:,]'))
    ],
    rust: [
      rule('comment', re('//.*')),
      scanRule('comment', delimited('/*', '*/')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")),
      rule('keyword', words('fn let mut const static struct enum trait impl use mod pub crate self super return if else for while loop match break continue where type ref move async await dyn box')),
      rule('constant', words('true false None Some Ok Err')),
      rule('type', re(WORD_START + '[A-Z]\\w*')),
      rule('function', re(WORD_START + '[a-z_]\\w*(?=\\()')),
      rule('number', re(WORD_START + '\\d+(?:\\.\\d+)?(?:u8|u16|u32|u64|i8|i16|i32|i64|f32|f64|usize|isize)?')),
      rule('operator', re('[{}\\[\\]();,.:?!|&]')),
      rule('operator', re('[+\\-*/%^<>=!]+'))
    ],
    bash: [
      rule('comment', re('#.*')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")),
      rule('keyword', words('if then else elif fi for while do done case esac function return in echo exit export source local readonly declare unset shift trap true false')),
      rule('property', re('\\$[\\w{]\\S*')),
      rule('number', re('\\b\\d+\\b')),
      rule('operator', re('[|&;<>()]'))
    ],
    sql: [
      rule('comment', re('--.*')),
      scanRule('string', quoted('"')), scanRule('string', quoted("'")), scanRule('string', quoted('`')),
      rule('keyword', new RegExp('\\b(?:GROUP BY|ORDER BY|NOT NULL|' + ('SELECT FROM WHERE JOIN LEFT RIGHT INNER OUTER ON AS HAVING INSERT INTO VALUES UPDATE SET DELETE CREATE TABLE INDEX DROP ALTER ADD COLUMN PRIMARY KEY FOREIGN REFERENCES UNIQUE DEFAULT IF EXISTS AND OR NOT IN LIKE IS NULL BETWEEN LIMIT OFFSET DISTINCT COUNT SUM AVG MIN MAX CASE WHEN THEN ELSE END').split(' ').join('|') + ')\\b', 'yi')),
      rule('number', re(WORD_START + '\\d+(?:\\.\\d+)?')),
      rule('operator', re('[(),;*]'))
    ]
  };
  var QUOTED_DQ = quoted('"');

  var ALIASES = {
    typescript: 'javascript', ts: 'javascript', js: 'javascript', jsx: 'javascript', tsx: 'javascript',
    py: 'python', xml: 'html', svg: 'html', sh: 'bash', shell: 'bash', zsh: 'bash'
  };

  function rulesFor(name) {
    var n = String(name == null ? '' : name).trim().toLowerCase();
    var key = hasOwn(LANGS, n) ? n : hasOwn(ALIASES, n) ? ALIASES[n] : null;
    if (key) return LANGS[key];
    var head = n.split(/[ -]/)[0];
    key = hasOwn(LANGS, head) ? head : hasOwn(ALIASES, head) ? ALIASES[head] : null;
    return key ? LANGS[key] : null;
  }

  function escText(s) {
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function tokenise(line, lang) {
    line = String(line == null ? '' : line);
    var rules = rulesFor(lang);
    if (!rules) return escText(line);
    var out = '';
    var plain = '';
    var dead = [];  // per rule: a scan of it already ran off the end of the line
    var pos = 0;
    while (pos < line.length) {
      var end = -1, cls = null;
      for (var r = 0; r < rules.length; r++) {
        var rl = rules[r];
        if (rl.scanner) {
          if (dead[r] || line[pos] !== rl.scanner.open[0]) continue;
          end = rl.scanner.scan(line, pos);
          if (end === -2) dead[r] = true;
        } else {
          rl.re.lastIndex = pos;
          var m = rl.re.exec(line);
          end = m && m[0].length > 0 ? pos + m[0].length : -1;
        }
        if (end > pos) { cls = rl.cls; break; }
        end = -1;
      }
      if (cls === null) {
        plain += line[pos];
        pos++;
        continue;
      }
      if (plain) { out += escText(plain); plain = ''; }
      out += '<span style="' + STYLE[cls] + '">' + escText(line.slice(pos, end)) + '</span>';
      pos = end;
    }
    if (plain) out += escText(plain);
    return out;
  }

  return { tokenise: tokenise, rulesFor: rulesFor, STYLE: STYLE };
})();

'use strict';
// Formulas typeset both by the extension and by renderMathAndMermaid, in the node harness and in
// Chromium: [name, input ({md}, {html} or {texts}: text nodes side by side), formulas typeset].
// Rows run in order on one page (and so share the formula cache): later rows reuse earlier
// formulas and macro names.

const MATH_CASES = [
  ['inline, two with underscores on a line', { md: '$a_1$ and $b_2$ here' }, 2],
  ['display across lines', { md: '$$\n\\sum_{i=1}^n i\n$$' }, 1],
  ['the same TeX inline and displayed', { md: '$x^2$ then $$x^2$$' }, 2],
  ['bracket forms', { md: '\\\\(c\\\\) and \\\\[d\\\\]' }, 2],
  ['broken formulas in the error form', { md: '$\\nosuch{b}$ and $x}$ and $a^$' }, 3],
  ['math inside code untouched', { md: '`$x$` and $y$\n\n```\n$z$\n```' }, 1],
  ['escaped dollars', { md: 'costs \\$5 and \\$6, or $a\\$b$ and \\$' }, 2],
  ['unclosed openers', { md: 'a $$b and $c' }, 0],
  ['an open brace hides the closer', { md: '$\\frac{a$ and $b$' }, 0],
  ['a closer inside braces', { md: '$\\text{$}x$ y' }, 1],
  ['list, quote, table, heading', { md: '# $h$\n\n- $l$\n\n> $q$\n\n| $t$ |\n|---|\n| $u$ |' }, 5],
  ['a macro used before it is defined', { md: '$\\R$' }, 1],
  ['a macro shared within one call', { md: '$\\gdef\\R{A}$ $\\R$' }, 2],
  ['a macro defined again', { md: '$\\gdef\\R{B}$ $\\R$ and $x^2$' }, 3],
  ['macros do not outlive their call', { md: '$\\R$' }, 1],
  ['text split over several nodes', { texts: ['one $a', 'b$ two', '$c$'] }, 2],
  ['diagram wrappers, svg text, textarea', {
    html: '<div class="mermaid-wrap">$m$</div><div class="mermaid">$n$</div>' +
      '<svg><text>$s$</text></svg><textarea>$t$</textarea><p>$p$</p>',
  }, 2],
];

module.exports = { MATH_CASES };

// Writes url_cases.json: each input with what Node's WHATWG URL parser makes of it.
// Node's parser is an independent implementation of the URL Standard; the C++ parser must agree.
// Run: node tests/sync_api/gen_url_cases.js > tests/sync_api/url_cases.json
'use strict';
const inputs = [
  // schemes and absolute-ness
  'example.com', 'https://example.com', 'HTTPS://Example.COM:443/', 'http://localhost:8080', 'http://LOCALHOST',
  'https:example.com', 'https:/example.com', 'https:\\\\example.com\\', 'ftp://files.example.com:21/x',
  'mailto:someone@example.com', 'file:///etc/hosts', 'file://server/share', 'file:C:/x', 'data:text/plain,hi',
  'javascript:alert(1)', 'ws://a:80/', 'wss://a:443', 'foo://bar/baz', 'foo:/bar', 'foo:', 'a+b-c.d://x',
  '1http://x', ':', '', 'https://', 'https:///x', 'http://:80', 'https://@example.com', 'https://a@b@c/',
  // user info
  'https://user@example.com', 'https://user:pass@example.com', 'https://:pass@example.com', 'https://:@example.com',
  'https://us er@example.com', 'https://u%40x@example.com',
  // ports
  'https://example.com:0', 'https://example.com:65535', 'https://example.com:65536', 'https://example.com:8a',
  'https://example.com:', 'http://example.com:080', 'https://example.com:00443',
  // paths, query, fragment
  'https://example.com/', 'https://example.com/api', 'https://example.com?', 'https://example.com#',
  'https://example.com/?', 'https://example.com/#', 'https://example.com?a=b', 'https://example.com#frag',
  'https://example.com/a/../b/./c', 'https://example.com/%2e%2E/x', 'https://example.com/a b', "https://example.com/?'q",
  'foo://x/?\'q', 'https://example.com/\u00e9', 'https://example.com/#a b`',
  // hosts: case, IDNA
  'https://EXAMPLE.com', 'https://ExAmPlE.CoM.', 'https://bücher.de', 'https://BÜCHER.de', 'https://xn--bcher-kva.de',
  'https://faß.de', 'https://例え.jp', 'https://a..b', 'https://-a-.com', 'https://ab--cd.com', 'https://a\u200db.com',
  'https://exa mple.com', 'https://exa%20mple.com', 'https://ex%41mple.com', 'https://ex%ample.com', 'https://a<b',
  'https://a^b', 'https://a|b', 'https://%zz', 'https://xn--a.com', 'https://\u0661.com', 'https://a.b\u3002c',
  'https://\uff21.com', 'https://xn--ls8h.la', 'https://\u{1F4A9}.la',
  // IPv4
  'http://127.0.0.1', 'http://127.1', 'http://0x7f.1', 'http://0x7F.0.0.1', 'http://0177.0.0.1', 'http://2130706433',
  'http://127.0.0.1.', 'http://127.0.0.256', 'http://256.0.0.1', 'http://1.2.3.4.5', 'http://0x', 'http://0xg',
  'http://1.2.3.09', 'http://foo.0x1', 'http://foo.1', 'http://foo.09', 'http://4294967295', 'http://4294967296',
  'http://127.0.0.1:3000', 'http://10.0.0.1', 'http://192.168.1.1', 'http://%31%32%37.0.0.1',
  // IPv6
  'http://[::1]', 'http://[::1]:8080/', 'http://[0:0:0:0:0:0:0:1]', 'http://[::]', 'http://[1:0:0:2::3:0]',
  'http://[1::2:0:0:3]', 'http://[::ffff:127.0.0.1]', 'http://[::127.0.0.1]', 'http://[1:2:3:4:5:6:7:8]',
  'http://[1:2:3:4:5:6:7:8:9]', 'http://[::1', 'http://[:1]', 'http://[1:::2]', 'http://[FFFF::ABCD]',
  'http://[::1.2.3]', 'http://[::1.2.3.4.5]', 'http://[0:0::0:0:8]', 'https://[::1]', 'http://[::01.2.3.4]',
  'foo://[::1]/', 'foo://a b/', 'foo://a%20b/',
  // white space and controls
  '  https://example.com  ', '\thttps://exa\nmple.com\r', 'https://example.com/\u0000', '\u0000https://x',
];
// Where Node's parser skips a step of the Standard, the Standard's answer is recorded instead.
// Chromium (another independent implementation) gives the recorded answer for each.
const divergences = {
  // The Standard's domain-to-ASCII runs UTS #46 with CheckBidi; a label that starts with an
  // Arabic-Indic digit fails the Bidi rule. Node accepts it.
  'https://\u0661.com': { ok: false, note: 'CheckBidi' },
};
const out = inputs.map((input) => {
  if (divergences[input]) return { input, ...divergences[input] };
  try {
    const u = new URL(input);
    return { input, ok: true, href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
      password: u.password, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash };
  } catch (e) {
    return { input, ok: false };
  }
});
process.stdout.write(JSON.stringify(out, null, 1) + '\n');

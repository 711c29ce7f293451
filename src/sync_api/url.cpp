/*
 * Parses a URL by the rules of the URL Standard and writes it back in normal form. parse_url
 * decodes and strips the input, then runs Parser, a state machine that reads code points and fills
 * a Url. Hosts go through parse_host, which chooses between IPv6, an opaque host, and a domain
 * that IDNA maps and that may turn out to be IPv4. Text is percent-encoded while parsing, with a
 * character set that depends on the part, so href and origin only join stored pieces. A nullopt
 * from a step ends the parse.
 */
#include "sync_api/url.h"

#include <unicode/uidna.h>

#include <array>
#include <charconv>

namespace sync_api {
namespace {

// Lies above U+10FFFF, the highest code point, so no decoded character can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

// --- code points -------------------------------------------------------------------------

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // Stays U+FFFD with a length of one unless a whole valid sequence is found, so a bad byte
    // costs one replacement character and the scan still moves on.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6 || (b >> 4) == 0xE || (b >> 3) == 0x1E) {
      std::size_t need = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
      char32_t v = b & ((need == 2) ? 0x1F : (need == 3) ? 0x0F : 0x07);
      bool ok = i + need <= s.size();
      for (std::size_t k = 1; ok && k < need; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) ok = false;
        else v = (v << 6) | (c & 0x3F);
      }
      // Lowest value that needs each length, indexed by byte count. The bytes C0 AF give 0x2F,
      // under the two-byte minimum of 0x80, so this overlong form is not read as a slash.
      // Surrogates and values past 0x10FFFF are refused as well.
      constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        len = need;
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Expects a valid code point, such as decode_utf8 gives. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The caller must have tested is_hex first; other characters give a meaningless number.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(lower(c) - 'a' + 10);
}

// --- percent-encoding --------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Everything outside printable ASCII is in each set, so non-ASCII text is encoded whatever the
// part. SpecialQuery and Path extend Query, and Userinfo extends Path. The percent sign is in none
// of them, so an escape already in the input, such as %2F, is not encoded twice.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// A character in the set is encoded byte by byte from its UTF-8 form: U+00E9 gives %C3%A9. One
// outside it is printable ASCII, so the cast to char loses nothing.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// A percent sign without two hex digits after it is copied as it stands, so "100%" comes back
// unchanged. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// --- hosts -------------------------------------------------------------------------------

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Takes the text between the brackets. Pieces are read from left to right into address; compress
// marks where "::" stood, and the pieces after it are moved to the end once all are read.
std::optional<std::string> parse_ipv6(const std::u32string& in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      // The double colon takes up one piece itself, so it stands for at least one zero, and
      // compress is the index of the piece after it. A second one is refused above.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read were the first decimal part of an embedded IPv4 address, so they are
      // read again as decimal. The four parts fill two pieces, which is why piece may be at most
      // 6.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 192.168 gives 192 * 0x100 + 168 = 0xC0A8. piece moves
        // on after the second and fourth parts.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Counts the pieces read after "::". For "::1", piece is 2 and compress is 1, so one swap
    // moves the 1 from index 1 to index 7 and leaves a zero behind.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: compress the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // best_len starts at 1, so a lone zero piece is never compressed, and the strict comparison
    // keeps the first of equally long runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written its colon, so one more completes the "::"; at index 0
      // there is none, so both are written.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, address[static_cast<std::size_t>(i)], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// An IPv4 number part; nullopt on failure. Values past 2^32 saturate (they fail later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here, and it counts as 0; a plain "0" keeps its digit and goes through
  // the loop.
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && is_hex(static_cast<unsigned char>(c))) d = hex_value(static_cast<unsigned char>(c));
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    // Stops growing once it reaches 2^40, so a long run of digits cannot wrap to a small number.
    // parse_ipv4 refuses such a value, as its largest limit is 2^32. Later digits are still
    // checked.
    if (value < (1ull << 40)) value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host reads the domain as IPv4. One trailing dot is ignored and the last
// part alone counts, so "a.1" is taken for an address and then refused by parse_ipv4. A last part
// "09" is not valid octal, but the digit test still catches it.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills the bytes that the earlier parts leave free. With two parts the limit is
  // 2^24, so "127.1" gives (127 << 24) + 1, written as 127.0.0.1.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// UTS #46 ToASCII with the URL Standard's flags (CheckHyphens and VerifyDnsLength off).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by later ones. If opening fails the pointer stays null,
  // and each call then refuses its domain. The nontransitional flags keep characters such as
  // U+00DF instead of mapping it to "ss".
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &status);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  // The first buffer size is a guess; on overflow ICU returns the length needed and the call is
  // repeated. status must be reset, because ICU functions do nothing when it already holds a
  // failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // These errors come from the hyphen and length rules that do not apply here; any other error
  // refuses the domain.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~kIgnored) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(const std::u32string& in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char32_t c : in) {
      if (forbidden_host(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  std::string utf8;
  for (char32_t c : in) append_utf8(utf8, c);
  // Percent-decode, then read as UTF-8 (invalid bytes become U+FFFD, which IDNA refuses).
  std::u32string decoded = decode_utf8(percent_decode(utf8));
  std::string domain;
  for (char32_t c : decoded) append_utf8(domain, c);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tests the final ASCII form, so a character that appears only through percent-decoding or
  // mapping is caught: "a%2Fb" decodes to a slash and is refused.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- the parser --------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool is_windows_drive_letter(const std::u32string& s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}


bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    std::string l(s);
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l == ".%2e" || l == "%2e.";
  }
  return s.size() == 6 && (s[0] == '%' && s[3] == '%') && std::tolower(static_cast<unsigned char>(s[2])) == 'e' &&
         std::tolower(static_cast<unsigned char>(s[5])) == 'e' && s[1] == '2' && s[4] == '2';
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, PathOrAuthority, SpecialAuthorityIgnoreSlashes,
  Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

struct Parser {
  std::u32string in;
  Url url;
  std::vector<std::string> segments;

  void shorten_path() {
    if (url.scheme == "file" && segments.size() == 1) {
      std::u32string first = decode_utf8(segments[0]);
      if (is_windows_drive_letter(first, true)) return;
    }
    if (!segments.empty()) segments.pop_back();
  }

  // Each turn hands one code point to the current state. A state that wants the next state to see
  // the same character steps p back, and the loop's ++p returns to it. The end of input is read as
  // kEof, which lets states finish their buffers.
  std::optional<Url> run() {
    State state = State::SchemeStart;
    std::string buffer;  // UTF-8
    std::u32string host_buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::size_t p = 0;
    auto c_at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
    auto remaining_starts = [&](char32_t a) { return c_at(p + 1) == a; };

    for (;; ++p) {
      char32_t c = c_at(p);
      bool special = is_special_scheme(url.scheme);
      switch (state) {
        case State::SchemeStart:
          if (is_alpha(c)) {
            buffer.push_back(static_cast<char>(lower(c)));
            state = State::Scheme;
          } else {
            return std::nullopt;  // no scheme, and there is no base URL
          }
          break;
        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(static_cast<char>(lower(c)));
          } else if (c == ':') {
            url.scheme = buffer;
            buffer.clear();
            if (url.scheme == "file") {
              state = State::File;
            } else if (is_special_scheme(url.scheme)) {
              state = State::SpecialAuthoritySlashes;
            } else if (remaining_starts('/')) {
              state = State::PathOrAuthority;
              // Skips the slash just seen ahead, so PathOrAuthority looks at the character after
              // it.
              ++p;
            } else {
              url.opaque_path = true;
              state = State::OpaquePath;
            }
          } else {
            return std::nullopt;
          }
          break;
        case State::SpecialAuthoritySlashes:
          if (c == '/' && remaining_starts('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;
        case State::PathOrAuthority:
          if (c == '/') state = State::Authority;
          else {
            state = State::Path;
            --p;
          }
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;
        case State::Authority:
          if (c == '@') {
            // An earlier '@' turned out to be part of the credentials, so it is put back encoded:
            // in "a@b@h" the user name becomes a%40b and the host is h.
            if (at_sign_seen) host_buffer.insert(0, U"%40");
            at_sign_seen = true;
            for (char32_t b : host_buffer) {
              // Only the first colon separates name from password; later ones are encoded as %3A.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
            }
            host_buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && host_buffer.empty()) return std::nullopt;
            // The text collected since the last '@' is the host, with an optional port, so p goes
            // back to just before its first character and Host reads it again.
            p -= host_buffer.size() + 1;
            host_buffer.clear();
            state = State::Host;
          } else {
            host_buffer.push_back(c);
          }
          break;
        case State::Host:
          if (c == ':' && !inside_brackets) {
            if (host_buffer.empty()) return std::nullopt;
            auto host = parse_host(host_buffer, !special);
            if (!host) return std::nullopt;
            url.host = *host;
            host_buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --p;
            if (special && host_buffer.empty()) return std::nullopt;
            auto host = parse_host(host_buffer, !special);
            if (!host) return std::nullopt;
            url.host = *host;
            host_buffer.clear();
            state = State::PathStart;
          } else {
            // Colons inside brackets belong to an IPv6 address and must not start the port.
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            host_buffer.push_back(c);
          }
          break;
        case State::Port:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (!buffer.empty()) {
              std::uint64_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<unsigned>(d - '0');
                // Checked after each digit, so the number cannot overflow however long the text
                // is; leading zeros are accepted.
                if (port > 65535) return std::nullopt;
              }
              auto def = default_port(url.scheme);
              if (def && *def == port) url.port.reset();
              else url.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p;
          } else {
            return std::nullopt;
          }
          break;
        case State::File:
          url.host = "";
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else {
            state = State::Path;
            --p;
          }
          break;
        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            state = State::Path;
            --p;
          }
          break;
        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (is_windows_drive_letter(host_buffer, false)) {
              state = State::Path;  // the buffer is reprocessed as a path
              p -= host_buffer.size();
              host_buffer.clear();
            } else if (host_buffer.empty()) {
              url.host = "";
              state = State::PathStart;
            } else {
              auto host = parse_host(host_buffer, false);
              if (!host) return std::nullopt;
              url.host = (*host == "localhost") ? "" : *host;
              host_buffer.clear();
              state = State::PathStart;
            }
          } else {
            host_buffer.push_back(c);
          }
          break;
        case State::PathStart:
          if (special) {
            state = State::Path;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;
        case State::Path:
          if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            bool slash = c == '/' || (special && c == '\\');
            // A dot segment at the very end adds an empty segment, so the path keeps a final
            // slash: /a/b/.. gives /a/. When a slash follows, the next segment supplies that.
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) segments.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              segments.emplace_back();
            } else if (!is_single_dot(buffer)) {
              if (url.scheme == "file" && segments.empty() && is_windows_drive_letter(decode_utf8(buffer), false)) {
                buffer[1] = ':';
              }
              segments.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url.query = "";
              state = State::Query;
            } else if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            }
          } else {
            append_encoded(buffer, c, EncodeSet::Path);
          }
          break;
        case State::OpaquePath:
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c == ' ') {
            char32_t next = c_at(p + 1);
            // A space right before the query or fragment is written as %20; other spaces in an
            // opaque path stay as they are.
            if (next == '?' || next == '#') url.path += "%20";
            else url.path += ' ';
          } else if (c != kEof) {
            append_encoded(url.path, c, EncodeSet::C0Control);
          }
          break;
        case State::Query:
          if (c == '#' || c == kEof) {
            // Encoding waits until the query is complete; special schemes encode the apostrophe as
            // well.
            for (char32_t b : decode_utf8(buffer))
              append_encoded(*url.query, b, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            }
          } else {
            append_utf8(buffer, c);
          }
          break;
        case State::Fragment:
          if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
          break;
      }
      // A state that stepped back re-reads the end of input; otherwise the end stops the loop.
      if (p >= in.size() && p != static_cast<std::size_t>(-1)) break;
    }
    // Segments are joined only now, since a ".." may have removed some on the way. An opaque path
    // was written directly and must not be cleared.
    if (!url.opaque_path) {
      url.path.clear();
      for (const auto& s : segments) url.path += "/" + s;
    }
    return url;
  }
};

bool c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path that starts with two slashes would read back as an authority; the
    // "/." in front prevents that, and parsing drops it again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  std::u32string cps = decode_utf8(input);
  std::size_t b = 0, e = cps.size();
  while (b < e && c0_or_space(cps[b])) ++b;
  while (e > b && c0_or_space(cps[e - 1])) --e;
  Parser parser;
  // Tabs and line breaks are removed throughout, not just at the ends, so a scheme split by a
  // newline still reads as one word.
  for (std::size_t i = b; i < e; ++i)
    if (cps[i] != 0x09 && cps[i] != 0x0A && cps[i] != 0x0D) parser.in.push_back(cps[i]);
  return parser.run();
}

}  // namespace sync_api

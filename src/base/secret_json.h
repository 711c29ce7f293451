// A JSON value type whose every heap block (strings, the parser's token buffer, object and
// array cells) is overwritten with zeros before it is released. For parsing texts that may
// carry secrets (command arguments with passwords or codes, replies with device tokens).
#pragma once

#include <string.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Parses a JSON text into a tree whose storage comes from an allocator that zeroes each block just
// before handing it back. Parsing runs in one forward pass: document() asks value() for the root,
// and value() calls itself for members and elements and hands texts and numbers to string() and
// number(). These methods share one cursor into the caller's text, which moves only forward. A
// syntax error comes back as nullopt through every level and ends the parse, so the cursor is not
// restored after one.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  // Containers rebind the allocator to their own node and cell types, which needs this implicit
  // conversion; there is no state to carry over.
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    // Must come before the release, while the block is still owned. explicit_bzero is used because
    // a compiler may drop a plain memset on memory about to be freed. n is the allocated count, so
    // spare capacity and the old blocks left by a growing string or array are wiped too.
    explicit_bzero(static_cast<void*>(p), n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // Always equal, as a block from one instance can be released by another; this lets a container
  // move take over the block instead of copying its contents.
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using wiping_string = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

using secret_json = nlohmann::basic_json<std::map, std::vector, wiping_string, bool, std::int64_t, std::uint64_t,
                                         double, WipingAllocator>;

namespace secret_json_detail {

// A strict recursive-descent reader that keeps every text it reads in wiping storage (the
// JSON library's own lexer keeps a raw copy of each token in an ordinary buffer).
class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<secret_json> document() {
    auto v = value(0);
    skip_space();
    // Anything but whitespace after the root value is refused, so "1 2" is not a document.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Skips whitespace even when the character does not match; the character itself is consumed only
  // on a match.
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Skips no whitespace and leaves the cursor alone on a mismatch, so alternatives can be tried in
  // turn. Near the end substr yields a shorter view, which compares unequal.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  // Expects a code point with surrogates already combined or refused by string(). Example: 0x20AC
  // takes the three-byte branch and gives E2 82 AC.
  static void append_utf8(wiping_string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  bool hex4(std::uint32_t& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  std::optional<wiping_string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    ++i_;
    wiping_string out;
    // Forces a heap block at once: a short text would otherwise sit in the string object's inline
    // buffer, which the allocator never sees.
    out.reserve(64);
    while (i_ < s_.size()) {
      // Unsigned, because where char is signed, bytes from 0x80 up would be negative and fail the
      // control-character test below.
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return std::nullopt;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
          }
          append_utf8(out, cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::optional<secret_json> number() {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return std::nullopt;
    // A leading zero stands alone: for "01" the cursor stops at the 1, which the caller then
    // refuses as unexpected text.
    if (s_[i_] == '0') ++i_;
    else while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    bool fraction = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      fraction = true;
      ++i_;
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return std::nullopt;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return std::nullopt;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    char buf[64];
    std::size_t n = i_ - start;
    if (n >= sizeof buf) return secret_json(std::strtod(std::string(s_.substr(start, n)).c_str(), nullptr));
    std::memcpy(buf, s_.data() + start, n);
    // The strto functions need a terminator, which a view into the text does not provide.
    buf[n] = '\0';
    if (!fraction) {
      // The strto functions set errno on overflow but never clear it. An integer out of range
      // falls through to double: 18446744073709551615 stays unsigned, while 18446744073709551616
      // does not.
      errno = 0;
      if (buf[0] == '-') {
        long long v = std::strtoll(buf, nullptr, 10);
        if (errno == 0) return secret_json(static_cast<std::int64_t>(v));
      } else {
        unsigned long long v = std::strtoull(buf, nullptr, 10);
        if (errno == 0) return secret_json(static_cast<std::uint64_t>(v));
      }
    }
    return secret_json(std::strtod(buf, nullptr));
  }
  std::optional<secret_json> value(int depth) {
    // Bounds the recursion, and so the stack that hostile nesting can use. The root is at depth 0;
    // a value at depth 64 is still read, one at 65 is refused.
    if (depth > 64) return std::nullopt;
    skip_space();
    if (i_ >= s_.size()) return std::nullopt;
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      secret_json obj = secret_json::object();
      if (take('}')) return obj;
      do {
        skip_space();
        auto key = string();
        if (!key || !take(':')) return std::nullopt;
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        // With a repeated key the last value wins.
        obj[std::move(*key)] = std::move(*v);
      } while (take(','));
      if (!take('}')) return std::nullopt;
      return obj;
    }
    if (c == '[') {
      ++i_;
      secret_json arr = secret_json::array();
      if (take(']')) return arr;
      // After a comma another element is required, so "[1,]" fails: value() finds the bracket and
      // number() refuses it.
      do {
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
      } while (take(','));
      if (!take(']')) return std::nullopt;
      return arr;
    }
    if (c == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return secret_json(std::move(*text));
    }
    if (word("true")) return secret_json(true);
    if (word("false")) return secret_json(false);
    if (word("null")) return secret_json(nullptr);
    // Whatever matched nothing above ends here, and number() refuses it unless it starts with a
    // digit or a minus sign.
    return number();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace secret_json_detail

// Parses one JSON document (strict; nesting up to 64 levels) without leaving a copy of any of
// its texts in memory that is released unwiped; nullopt when it is not JSON.
inline std::optional<secret_json> parse_secret_json(std::string_view text) {
  // The result owns its storage and does not refer to `text`. The input is only read, so wiping it
  // stays with the caller.
  return secret_json_detail::Reader(text).document();
}

// Wipes the bytes of a string in place (its short-string buffer or heap block).
inline void wipe_string(std::string& s) { explicit_bzero(s.data(), s.size()); }

}  // namespace base

// A URL parser following the WHATWG URL Standard's basic URL parser (absolute URLs only,
// no base URL), with full host processing: UTS #46 domain names through ICU, IPv4 forms
// such as "127.1" and "0x7f.1", and IPv6 with compression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_api {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised host; nullopt when the URL has none
  std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
  bool opaque_path = false;
  std::string path;  // the opaque path, or the serialised path ("/a/b", "" when empty)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  std::string href() const;
  // The origin's serialisation for http(s) URLs: scheme "://" host [":" port].
  std::string origin() const;
};

// Parses UTF-8 text as an absolute URL; nullopt on failure.
std::optional<Url> parse_url(std::string_view input);

}  // namespace sync_api

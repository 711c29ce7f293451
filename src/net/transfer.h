// One HTTP transfer over libcurl, shared by the sync client and the update check: a reply
// read under a size limit (a declared Content-Length over it is refused before the body),
// a deadline for the status line, a stall limit for the body, and no proxy for loopback.
//
// A Connection is used by one thread at a time. Redirects are never followed here: a caller
// that follows them checks each address itself first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct Timeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds until_status{60'000};
  std::chrono::milliseconds body_stall{60'000};
};

struct TransferRequest {
  std::string url;
  std::string_view method = "GET";
  std::span<const char* const> header_lines;  // "Name: value"; the caller owns (and wipes) them
  std::optional<std::span<const std::uint8_t>> body;  // sent as the request body when set
  std::size_t success_limit = 0;  // body limit of a 2xx reply
  std::size_t error_limit = 0;    // body limit of any other reply
  Timeouts timeouts;
  std::string_view protocols = "https";  // curl's protocol list for this request
  bool loopback = false;                 // never through a proxy
  std::string_view user_agent;
};

enum class TimedOut : std::uint8_t { No, BeforeStatus, BodyStalled };

struct TransferResult {
  bool curl_ok = false;        // the transfer ran to its end
  int curl_code = 0;           // CURLcode
  std::string error_text;      // curl's error with its detail, when !curl_ok
  std::uint16_t status = 0;    // 0 when no status line arrived
  bool headers_done = false;   // the final reply's headers were all read
  bool too_large = false;      // a 2xx reply over success_limit
  bool error_body_dropped = false;  // another reply over error_limit: its body counts as empty
  TimedOut timed_out = TimedOut::No;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::uint8_t> body;

  bool success() const { return status >= 200 && status <= 299; }
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Whether a failed transfer never reached a server that answered (refused, name lookup,
// TLS handshake or certificate, connect timeout).
bool could_not_connect(const TransferResult& result);

class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Nullopt when curl cannot make a handle.
  static std::optional<Connection> open();

  TransferResult perform(const TransferRequest& request);

 private:
  Connection();
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Whether curl's URL parser takes `url` as a whole address.
bool url_parses(const std::string& url);

// The scheme (lower case) and host of an absolute address.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> split_url(const std::string& url);

// A Location value taken relative to the address that sent it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

// Whether `host` (as in a URL, IPv6 in brackets) names the loopback interface.
bool is_loopback_host(std::string_view host);

}  // namespace net

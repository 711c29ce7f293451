// The sync service client: the service address, one blocking HTTP/1.1 client per command
// or sync run, and every reply read under a size limit.
//
// A SyncClient is used by one thread at a time; clients share nothing. No request is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/secure_buffer.h"
#include "sync_api/errors.h"

namespace sync_api {

inline constexpr std::size_t kJsonReplyLimit = 1'048'576;
inline constexpr std::size_t kErrorBodyLimit = 65'536;
inline constexpr std::size_t kChangesReplyLimit = 8'388'608;
inline constexpr std::size_t kBlobReplyLimit = 33'558'528;

inline constexpr std::string_view kUserAgent = "TovalmereNotes/0.1.0";

// Trims Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// The built-in service address (a build setting).
std::string_view builtin_server_url();

// TOVALMERE_SYNC_URL when set to something other than white space (returned untrimmed),
// else the built-in address.
std::string default_server_url();

// Checks a service address and reduces it to its origin ("https://host[:port]"),
// or gives the user message that says what is wrong with it.
base::Result<std::string> check_server_address(std::string_view address);

// Timeouts; tests shorten them.
struct ClientTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds until_status{60'000};
  std::chrono::milliseconds body_stall{60'000};
};
void set_client_timeouts(ClientTimeouts timeouts);

struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string path;    // starts with "/", may carry a query
  std::optional<std::string> content_type;
  crypto::SecureBuffer body;  // bodies may carry secrets: wiped when the request is dropped
  std::optional<std::uint64_t> if_match;
  std::size_t reply_limit = kJsonReplyLimit;
};

struct Reply {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::uint8_t> body;

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

class SyncClient {
 public:
  SyncClient(SyncClient&&) noexcept;
  SyncClient& operator=(SyncClient&&) noexcept;
  ~SyncClient();
  // A client for the same address and token (its own connection).
  base::Result<SyncClient> clone() const;

  const std::string& base_address() const { return base_; }
  bool has_token() const { return !token_.empty(); }

  // Sends one request; a status outside 200..299 is an HttpError.
  std::expected<Reply, ApiError> execute(const Request& request) const;

 private:
  friend base::Result<SyncClient> build_sync_client(std::string_view, std::optional<std::string_view>);
  SyncClient() = default;
  struct Handle;
  std::string base_;
  crypto::SecureBuffer token_;
  bool https_ = false;
  bool loopback_ = false;
  std::unique_ptr<Handle> handle_;
};

// Checks the address and builds a client carrying the device token.
base::Result<SyncClient> build_sync_client(std::string_view address, std::optional<std::string_view> device_token);

// A request with a JSON body (content type application/json).
Request json_request(std::string method, std::string path, std::string_view json_text);

// execute() with the body discarded (an endpoint without a reply value).
std::expected<void, ApiError> api_send_ok(const SyncClient& client, const Request& request);

}  // namespace sync_api

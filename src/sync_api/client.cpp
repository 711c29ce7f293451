#include "sync_api/client.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/transfer.h"
#include "sync_api/url.h"

#ifndef TOVALMERE_SYNC_URL_DEFAULT
#define TOVALMERE_SYNC_URL_DEFAULT "https://sync.tovalmere.app"
#endif

namespace sync_api {
namespace {


std::mutex g_timeouts_mutex;
ClientTimeouts g_timeouts;

ClientTimeouts current_timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

// Length of the Unicode white-space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u})
    if (s.size() >= n && leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

struct SyncClient::Handle {
  net::Connection connection;
};

std::optional<std::string_view> Reply::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return std::string_view(v);
  return std::nullopt;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view builtin_server_url() { return TOVALMERE_SYNC_URL_DEFAULT; }

std::string default_server_url() {
  const char* env = std::getenv("TOVALMERE_SYNC_URL");
  if (env) {
    std::string_view value(env);
    bool valid_utf8 = true;
    for (std::size_t i = 0; i < value.size();) {
      auto b = static_cast<unsigned char>(value[i]);
      std::size_t need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
      if (need == 0 || i + need > value.size()) {
        valid_utf8 = false;
        break;
      }
      for (std::size_t k = 1; k < need; ++k)
        if ((static_cast<unsigned char>(value[i + k]) >> 6) != 0x2) valid_utf8 = false;
      i += need;
    }
    if (valid_utf8 && !trim_unicode_whitespace(value).empty()) return std::string(value);
  }
  return std::string(builtin_server_url());
}

base::Result<std::string> check_server_address(std::string_view address) {
  auto url = parse_url(trim_unicode_whitespace(address));
  if (!url) return base::fail("That server address isn't valid.");
  const std::string host = url->host.value_or("");
  bool https = url->scheme == "https";
  bool local_http = url->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
  if (!https && !local_http) return base::fail("The sync server address must start with https://");
  if (!url->username.empty() || !url->password.empty())
    return base::fail("The server address must not contain a username or password.");
  if ((url->path != "/" && !url->path.empty()) || url->query || url->fragment)
    return base::fail("The server address must be just a host name.");
  return url->origin();
}

void set_client_timeouts(ClientTimeouts timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

SyncClient::SyncClient(SyncClient&&) noexcept = default;
SyncClient& SyncClient::operator=(SyncClient&&) noexcept = default;
SyncClient::~SyncClient() = default;

base::Result<SyncClient> SyncClient::clone() const {
  return build_sync_client(base_, token_.empty() ? std::nullopt : std::optional<std::string_view>(token_.view()));
}

base::Result<SyncClient> build_sync_client(std::string_view address, std::optional<std::string_view> device_token) {
  auto base_address = TRY(check_server_address(address));
  auto connection = net::Connection::open();
  if (!connection) return base::fail("could not start the network client: curl_easy_init failed");
  SyncClient client;
  client.handle_ = std::make_unique<SyncClient::Handle>(std::move(*connection));
  client.https_ = base_address.starts_with("https://");
  auto url = parse_url(base_address);
  client.loopback_ = url && url->host && net::is_loopback_host(*url->host);
  client.base_ = std::move(base_address);
  if (device_token) client.token_ = crypto::SecureBuffer::from_text(*device_token);
  return client;
}

std::expected<Reply, ApiError> SyncClient::execute(const Request& request) const {
  std::string_view token = token_.view();
  if (!valid_header_value(token)) return std::unexpected(TransportError{"the device token is not a valid header value"});

  const std::string url = base_ + request.path;
  if (!net::url_parses(url) || !request.path.starts_with("/"))
    return std::unexpected(TransportError{"invalid request address " + url});

  std::vector<const char*> lines;
  // The transfer wipes its copies of the header lines; this one is wiped when dropped.
  crypto::SecureBuffer auth;
  if (!token.empty()) {
    auth.reserve(23 + token.size());
    auth.append(std::string_view("Authorization: Bearer "));
    auth.append(token);
    lines.push_back(auth.c_str());
  }
  std::string content_type, if_match;
  if (request.content_type) lines.push_back((content_type = "Content-Type: " + *request.content_type).c_str());
  if (request.if_match) lines.push_back((if_match = "If-Match: " + std::to_string(*request.if_match)).c_str());

  const ClientTimeouts timeouts = current_timeouts();
  net::TransferRequest transfer;
  transfer.url = url;
  transfer.method = request.method;
  transfer.header_lines = lines;
  if (request.method != "GET" && (request.method == "POST" || !request.body.empty() || request.content_type))
    transfer.body = std::span<const std::uint8_t>(request.body.data(), request.body.size());
  transfer.success_limit = request.reply_limit;
  transfer.error_limit = kErrorBodyLimit;
  transfer.timeouts = net::Timeouts{timeouts.connect, timeouts.until_status, timeouts.body_stall};
  transfer.protocols = https_ ? "https" : "http";
  transfer.loopback = loopback_;
  transfer.user_agent = kUserAgent;
  net::TransferResult t = handle_->connection.perform(transfer);

  auto timed_out_text = [&]() -> const char* {
    switch (t.timed_out) {
      case net::TimedOut::BeforeStatus: return "no reply from the sync service in time";
      case net::TimedOut::BodyStalled: return "the sync service stopped sending its reply";
      case net::TimedOut::No: break;
    }
    return nullptr;
  };
  if (t.too_large) return std::unexpected(BadReplyError{"reply is too large"});
  if (t.success()) {
    if (!t.curl_ok) {
      if (const char* text = timed_out_text()) return std::unexpected(TransportError{text});
      return std::unexpected(TransportError{t.error_text});
    }
    Reply reply;
    reply.status = t.status;
    reply.headers = std::move(t.headers);
    reply.body = std::move(t.body);
    return reply;
  }
  if (t.status >= 100 && (t.headers_done || t.error_body_dropped)) {
    // An error reply: its body is read at most to 64 KiB, and any failure there leaves it empty.
    bool body_ok = t.curl_ok && !t.error_body_dropped;
    std::string_view body = body_ok ? std::string_view(reinterpret_cast<const char*>(t.body.data()), t.body.size())
                                    : std::string_view();
    return std::unexpected(ApiError{parse_err_body(t.status, body)});
  }
  if (const char* text = timed_out_text()) return std::unexpected(TransportError{text});
  return std::unexpected(TransportError{t.error_text});
}

Request json_request(std::string method, std::string path, std::string_view json_text) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.content_type = "application/json";
  r.body = crypto::SecureBuffer::from_text(json_text);
  return r;
}

std::expected<void, ApiError> api_send_ok(const SyncClient& client, const Request& request) {
  auto reply = client.execute(request);
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

}  // namespace sync_api

/*
 * Checks service addresses and runs blocking HTTP requests, each client owning one curl handle. An
 * address is reduced to its origin by `check_server_address` before `build_sync_client` stores it
 * beside the token. `execute` then resets the handle, points curl's three callbacks at a Transfer
 * on its own stack, and turns what they recorded plus curl's result code into a Reply or an
 * ApiError. The callbacks enforce size and time limits by making curl abort, so the recorded
 * flags, not the curl code, say why a transfer ended. Timeouts are the one setting shared by all
 * clients, guarded by a mutex.
 */
#include "sync_api/client.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sync_api/url.h"

#ifndef TOVALMERE_SYNC_URL_DEFAULT
#define TOVALMERE_SYNC_URL_DEFAULT "https://sync.tovalmere.app"
#endif

namespace sync_api {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_timeouts_mutex;
ClientTimeouts g_timeouts;

// Returns a copy, so a request keeps the timeouts it started with even if they are changed while
// it runs.
ClientTimeouts current_timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

// Length of the Unicode white-space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  // Reads as 0 past the end, so a sequence cut short matches no case below.
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Tries suffixes of one to three bytes and takes one only if it is a single white-space character
// from end to end. For text ending in E2 80 89, the suffixes 89 and 80 89 give 0 and the full
// three bytes give 3.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u})
    if (s.size() >= n && leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// Decides only whether `execute` bypasses a proxy; which hosts may use plain http is settled by
// the narrower list in `check_server_address`.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// Admits tab and printable ASCII. A carriage return or line feed in the token would otherwise end
// the Authorization line early and start another header. Empty text passes and means no token.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// curl's global setup is process-wide, so clients built on several threads must share one call.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one `execute` call. curl runs the callbacks on the calling thread inside
// `curl_easy_perform`, so the fields need no lock.
struct Transfer {
  std::size_t limit = 0;
  ClientTimeouts timeouts;
  Clock::time_point started;
  Clock::time_point last_activity;
  curl_off_t last_dlnow = 0;
  std::uint16_t status = 0;
  bool headers_done = false;
  bool too_large = false;        // a success reply over its limit
  bool error_body_dropped = false;  // an error reply over 64 KiB: its body counts as empty
  // Set only by `on_progress`, to a string literal; null means neither of its limits ran out.
  const char* timed_out = nullptr;
  Reply reply;

  bool success() const { return status >= 200 && status <= 299; }
  // Depends on the status line having been read: until then the status is 0 and the smaller error
  // limit applies.
  std::size_t current_limit() const { return success() ? limit : kErrorBodyLimit; }
};

// curl calls this once per header line, the status line and the closing blank line included. Any
// return value other than `size * n` makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  t->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new reply (after an interim 1xx one) starts over.
    t->reply.headers.clear();
    auto sp = line.find(' ');
    unsigned status = 0;
    // Takes the digits after the first space: "HTTP/1.1 204 No Content" gives 204. A line without
    // a space, or without digits there, gives 0.
    for (std::size_t i = sp + 1; sp != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    t->status = static_cast<std::uint16_t>(status);
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line after an interim 1xx reply does not count, so the `until_status` limit keeps
    // running until the final reply's headers are complete.
    if (t->status >= 200) t->headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  // `Reply::header` compares names exactly, so they are stored in lower case.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  if (name == "content-length" && t->status >= 200) {
    std::uint64_t declared = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      // Stops growing once past 2^50, far above the limits in client.h, so a very long run of
      // digits cannot wrap round to a small number.
      declared = declared > (1ull << 50) ? declared : declared * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && declared > t->current_limit()) {
      // Refused before any byte of the body is read.
      if (t->success()) t->too_large = true;
      else t->error_body_dropped = true;
      return 0;
    }
  }
  t->reply.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  t->last_activity = Clock::now();
  // Counts the bytes that really arrive, which covers replies without a Content-Length. With a
  // limit of 1,048,576 and 1,048,570 bytes stored, 6 more are taken and 7 are refused.
  if (t->reply.body.size() + len > t->current_limit()) {
    if (t->success()) t->too_large = true;
    else t->error_body_dropped = true;
    return 0;
  }
  auto& body = t->reply.body;
  if (body.size() + len > body.capacity() && body.size() + len <= kJsonReplyLimit) {
    // JSON replies may carry a device token: grow by hand so no unwiped copy is released.
    std::vector<std::uint8_t> bigger;
    // At least doubles, so many small chunks do not each cause a copy: a full 16,384-byte block
    // grows to 32,768 for a 1,000-byte chunk.
    bigger.reserve(std::max(body.size() + len, body.capacity() * 2));
    bigger.assign(body.begin(), body.end());
    // Must come before the swap, after which `bigger` owns this old block and frees it at the end
    // of the scope.
    crypto::wipe(body.data(), body.size());
    body.swap(bigger);
  }
  body.insert(body.end(), data, data + len);
  return len;
}

// curl also calls this while nothing is moving, which is how a silent connection gets noticed; a
// non-zero return aborts the transfer. Until the headers are complete the time runs from the start
// of the request, sending included, and activity does not extend it. After that only the gap since
// the last received data counts.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (dlnow != t->last_dlnow) {
    t->last_dlnow = dlnow;
    t->last_activity = now;
  }
  (void)ulnow;
  if (!t->headers_done) {
    if (now - t->started > t->timeouts.until_status) {
      t->timed_out = "no reply from the sync service in time";
      return 1;
    }
  } else if (now - t->last_activity > t->timeouts.body_stall) {
    t->timed_out = "the sync service stopped sending its reply";
    return 1;
  }
  return 0;
}

}  // namespace

// Defined here so that client.h needs no curl header.
struct SyncClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// The first header of that name wins. The view points into this Reply and is valid only as long as
// its headers are.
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

// The value is fixed at build time; `default_server_url` falls back to it.
std::string_view builtin_server_url() { return TOVALMERE_SYNC_URL_DEFAULT; }

std::string default_server_url() {
  const char* env = std::getenv("TOVALMERE_SYNC_URL");
  if (env) {
    std::string_view value(env);
    bool valid_utf8 = true;
    for (std::size_t i = 0; i < value.size();) {
      auto b = static_cast<unsigned char>(value[i]);
      // Sequence length from the lead byte: 0xE2 gives 3, while a stray continuation byte such as
      // 0x80 gives 0 and ends the check. The size test beside it keeps the loop below inside the
      // text.
      std::size_t need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
      if (need == 0 || i + need > value.size()) {
        valid_utf8 = false;
        break;
      }
      for (std::size_t k = 1; k < need; ++k)
        if ((static_cast<unsigned char>(value[i + k]) >> 6) != 0x2) valid_utf8 = false;
      i += need;
    }
    // Text that is blank or not well formed is ignored without an error, as if the variable were
    // unset.
    if (valid_utf8 && !trim_unicode_whitespace(value).empty()) return std::string(value);
  }
  return std::string(builtin_server_url());
}

// The order of the checks decides which message the user sees: an http address of a remote host
// that also holds a password is told about https first.
base::Result<std::string> check_server_address(std::string_view address) {
  auto url = parse_url(trim_unicode_whitespace(address));
  if (!url) return base::fail("That server address isn't valid.");
  const std::string host = url->host.value_or("");
  bool https = url->scheme == "https";
  bool local_http = url->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]");
  if (!https && !local_http) return base::fail("The sync server address must start with https://");
  if (!url->username.empty() || !url->password.empty())
    return base::fail("The server address must not contain a username or password.");
  // A lone "/" is let through, so an address typed with a trailing slash is accepted and loses it
  // in the origin.
  if ((url->path != "/" && !url->path.empty()) || url->query || url->fragment)
    return base::fail("The server address must be just a host name.");
  return url->origin();
}

void set_client_timeouts(ClientTimeouts timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

// Defaulted here and not in the header because destroying the `unique_ptr` needs the complete
// Handle type.
SyncClient::SyncClient(SyncClient&&) noexcept = default;
SyncClient& SyncClient::operator=(SyncClient&&) noexcept = default;
SyncClient::~SyncClient() = default;

// Goes through the full build again, so it can fail in the same ways. An empty token is passed as
// none.
base::Result<SyncClient> SyncClient::clone() const {
  return build_sync_client(base_, token_.empty() ? std::nullopt : std::optional<std::string_view>(token_.view()));
}

base::Result<SyncClient> build_sync_client(std::string_view address, std::optional<std::string_view> device_token) {
  auto base_address = TRY(check_server_address(address));
  curl_init_once();
  SyncClient client;
  client.handle_ = std::make_unique<SyncClient::Handle>();
  client.handle_->curl = curl_easy_init();
  if (!client.handle_->curl) return base::fail("could not start the network client: curl_easy_init failed");
  // Both flags are taken from `base_address` before it is moved into the client below.
  client.https_ = base_address.starts_with("https://");
  auto url = parse_url(base_address);
  client.loopback_ = url && url->host && is_loopback_host(*url->host);
  client.base_ = std::move(base_address);
  if (device_token) client.token_ = crypto::SecureBuffer::from_text(*device_token);
  return client;
}

// Though const, this reuses the client's one curl handle, so two calls must not overlap. A bad
// token or path is refused before anything is sent.
std::expected<Reply, ApiError> SyncClient::execute(const Request& request) const {
  std::string_view token = token_.view();
  if (!valid_header_value(token)) return std::unexpected(TransportError{"the device token is not a valid header value"});

  CURL* curl = handle_->curl;
  // Clears the options of the previous request but keeps curl's open connections for reuse.
  curl_easy_reset(curl);
  const std::string url = base_ + request.path;
  {
    CURLU* u = curl_url();
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(u);
    if (!ok || !request.path.starts_with("/"))
      return std::unexpected(TransportError{"invalid request address " + url});
  }

  Transfer t;
  t.limit = request.reply_limit;
  t.timeouts = current_timeouts();
  t.started = t.last_activity = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is not followed, so a 3xx status ends in the error branch below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https_ ? "https" : "http");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // A loopback request never goes through a proxy: it would hand the device token over.
  if (loopback_) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  struct curl_slist* headers = nullptr;
  // curl copies the header into its list; that copy is freed unwiped (best effort).
  crypto::SecureBuffer auth;
  if (!token.empty()) {
    // The prefix has 22 characters; the extra byte leaves room for the terminating zero that
    // `c_str` needs.
    auth.reserve(23 + token.size());
    auth.append(std::string_view("Authorization: Bearer "));
    auth.append(token);
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (request.content_type) headers = curl_slist_append(headers, ("Content-Type: " + *request.content_type).c_str());
  if (request.if_match) headers = curl_slist_append(headers, ("If-Match: " + std::to_string(*request.if_match)).c_str());
  // A header name with no value tells curl to leave out its own `Expect: 100-continue`, so a large
  // body is not held back waiting for an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // For PUT or DELETE this replaces only the method name; the body, if there is one, still goes
    // out through the POST options below.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // POST enters here even with an empty body, since setting the post fields is what turns curl's
    // default GET into a POST.
    if (request.method == "POST" || !request.body.empty() || request.content_type) {
      // curl keeps this pointer without copying the data, so the body must stay unchanged until
      // `curl_easy_perform` returns.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  CURLcode code = curl_easy_perform(curl);
  // Wiping has to come before the free, which would release the token's copy as it stands.
  for (auto* h = headers; h; h = h->next) crypto::wipe(h->data, std::strlen(h->data));
  curl_slist_free_all(headers);

  // Tested first because the abort also leaves a curl error code, which would otherwise be
  // reported as a transport failure.
  if (t.too_large) return std::unexpected(BadReplyError{"reply is too large"});
  if (t.status >= 200 && t.status <= 299) {
    // A success status with a broken body gives an error and not the part that arrived.
    if (code != CURLE_OK) {
      if (t.timed_out) return std::unexpected(TransportError{t.timed_out});
      return std::unexpected(TransportError{error_chain_text(curl_easy_strerror(code), {errbuf})});
    }
    return std::move(t.reply);
  }
  // An oversized Content-Length stops the transfer before the closing blank line, leaving
  // `headers_done` false; the second test still lets the status through as an HTTP error.
  if (t.status >= 100 && (t.headers_done || t.error_body_dropped)) {
    // An error reply: its body is read at most to 64 KiB, and any failure there leaves it empty.
    bool body_ok = code == CURLE_OK && !t.error_body_dropped;
    std::string_view body = body_ok ? std::string_view(reinterpret_cast<const char*>(t.reply.body.data()), t.reply.body.size())
                                    : std::string_view();
    return std::unexpected(ApiError{parse_err_body(t.status, body)});
  }
  // No complete reply came. The timeout text goes first, since curl itself would only say that a
  // callback aborted the transfer.
  if (t.timed_out) return std::unexpected(TransportError{t.timed_out});
  return std::unexpected(TransportError{error_chain_text(curl_easy_strerror(code), {errbuf})});
}

// The result keeps the default `reply_limit`; a caller expecting a larger reply has to raise it
// before sending.
Request json_request(std::string method, std::string path, std::string_view json_text) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.content_type = "application/json";
  r.body = crypto::SecureBuffer::from_text(json_text);
  return r;
}

// The reply is still received in full and under its size limit, so an oversized success body is an
// error here too.
std::expected<void, ApiError> api_send_ok(const SyncClient& client, const Request& request) {
  auto reply = client.execute(request);
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

}  // namespace sync_api

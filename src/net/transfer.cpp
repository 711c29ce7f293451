/*
 * Runs one blocking HTTP transfer on a reusable curl handle and returns a plain result struct.
 * perform() resets the handle and gives three curl callbacks the address of a State on its stack;
 * they fill in status, headers and body and watch the clocks. A callback stops the transfer
 * through its return value after noting the reason in the shared result, so read those flags
 * beside curl's own code. The remaining functions examine addresses or classify a finished result.
 */
#include "net/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace net {
namespace {

// Replies up to this size (JSON ones) grow without leaving copies behind; blobs grow as usual.
constexpr std::size_t kWipedGrowthLimit = std::size_t{1} << 20;

using Clock = std::chrono::steady_clock;

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reached by the callbacks through curl's user pointer, so it must outlive curl_easy_perform. The
// callbacks run on the thread that called perform(), so no field needs a lock.
struct State {
  const TransferRequest* request = nullptr;
  Clock::time_point started;
  Clock::time_point last_activity;
  curl_off_t last_dlnow = 0;
  TransferResult result;

  // Follows the status parsed so far: 204 uses success_limit, while 404 or a status still at 0
  // uses error_limit. Both limits default to 0, which refuses the first body byte.
  std::size_t current_limit() const { return result.success() ? request->success_limit : request->error_limit; }
  void over_limit() {
    if (result.success()) result.too_large = true;
    else result.error_body_dropped = true;
  }
};

// Curl calls this once per header line, status line and closing blank line included. A return
// other than size * n aborts the transfer, so ignored lines still report their full length.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<State*>(user);
  std::string_view line(data, size * n);
  t->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new reply (after an interim 1xx one) starts over.
    t->result.headers.clear();
    auto sp = line.find(' ');
    unsigned status = 0;
    // "HTTP/1.1 404 Not Found" gives 4, 40, 404 and stops at the space. Without a space sp + 1
    // wraps to 0, and the npos test keeps status at 0.
    for (std::size_t i = sp + 1; sp != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    t->result.status = static_cast<std::uint16_t>(status);
    return size * n;
  }
  // A blank line ends one header block. After a 100 reply headers_done stays false, so on_progress
  // keeps applying the until_status deadline.
  if (line == "\r\n" || line == "\n") {
    if (t->result.status >= 200) t->result.headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  if (name == "content-length" && t->result.status >= 200) {
    std::uint64_t declared = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      // Past 2^50 the value stops growing, so a very long digit string stays huge instead of
      // wrapping to a small number that would pass the limit.
      declared = declared > (1ull << 50) ? declared : declared * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && declared > t->current_limit()) {
      // Refused before any byte of the body is read.
      t->over_limit();
      return 0;
    }
  }
  t->result.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

// Checks before appending, so the stored body never exceeds the limit, and a body of exactly the
// limit passes. This also covers replies without a Content-Length, which on_header cannot judge.
// Returning 0 for a non-empty chunk makes curl fail with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<State*>(user);
  std::size_t len = size * n;
  t->last_activity = Clock::now();
  if (t->result.body.size() + len > t->current_limit()) {
    t->over_limit();
    return 0;
  }
  auto& body = t->result.body;
  if (body.size() + len > body.capacity() && body.size() + len <= kWipedGrowthLimit) {
    // Small replies may carry a device token: grow by hand so no unwiped copy is released.
    std::vector<std::uint8_t> bigger;
    // With 16384 bytes filling the capacity and 1000 more arriving, this reserves 32768. The old
    // buffer is wiped before the swap because `bigger` then owns it and frees it at the end of the
    // block.
    bigger.reserve(std::max(body.size() + len, body.capacity() * 2));
    bigger.assign(body.begin(), body.end());
    explicit_bzero(body.data(), body.size());
    body.swap(bigger);
  }
  body.insert(body.end(), data, data + len);
  return len;
}

// Curl also calls this regularly while nothing arrives, so a silent server is noticed. Until
// headers_done the total time since the start counts, and slow header lines cannot extend it;
// afterwards only the time since the last activity counts, so a long body may continue while bytes
// keep coming. A non-zero return aborts.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<State*>(user);
  auto now = Clock::now();
  if (dlnow != t->last_dlnow) {
    t->last_dlnow = dlnow;
    t->last_activity = now;
  }
  if (!t->result.headers_done) {
    if (now - t->started > t->request->timeouts.until_status) {
      t->result.timed_out = TimedOut::BeforeStatus;
      return 1;
    }
  } else if (now - t->last_activity > t->request->timeouts.body_stall) {
    t->result.timed_out = TimedOut::BodyStalled;
    return 1;
  }
  return 0;
}

std::string error_text(CURLcode code, const char* detail) {
  std::string out = curl_easy_strerror(code);
  std::string_view extra(detail);
  if (!extra.empty() && out.find(extra) == std::string::npos) out.append(": ").append(extra);
  return out;
}

}  // namespace

struct Connection::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// Defaulted here because unique_ptr needs the complete Handle type to destroy it.
Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<Connection> Connection::open() {
  curl_init_once();
  Connection c;
  c.handle_ = std::make_unique<Handle>();
  c.handle_->curl = curl_easy_init();
  if (!c.handle_->curl) return std::nullopt;
  return c;
}

// Names are compared exactly, so pass lower case. A repeated header gives its first value, and the
// view lasts only as long as this result's headers.
std::optional<std::string_view> TransferResult::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return std::string_view(v);
  return std::nullopt;
}

bool url_parses(const std::string& url) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

// No default scheme is supplied, so "example.com/x" gives nullopt. curl_url_get allocates both
// strings; curl_free accepts the null left by a failed step.
std::optional<UrlParts> split_url(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlParts> out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = UrlParts{scheme, host};
    for (auto& c : out->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : out->host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// Setting a URL on a handle that already holds one resolves it against the first, so the order
// matters: a base path of /a/b with reference "c" gives /a/c.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    out = full;
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// A non-zero status means a server answered, so later failures are excluded whatever their code.
// An abort by on_progress has curl's callback-abort code and falls to the default.
bool could_not_connect(const TransferResult& r) {
  if (r.curl_ok || r.status != 0) return false;
  switch (static_cast<CURLcode>(r.curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return r.timed_out == TimedOut::No;  // curl's own limit is only the connect timeout
    default:
      return false;
  }
}

TransferResult Connection::perform(const TransferRequest& request) {
  CURL* curl = handle_->curl;
  // Clears the options, including pointers to the previous call's State and error buffer, but
  // keeps live connections for reuse.
  curl_easy_reset(curl);

  State t;
  t.request = &request;
  t.started = t.last_activity = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string protocols(request.protocols);
  const std::string user_agent(request.user_agent);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  if (!user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  // A loopback request never goes through a proxy: it would hand secrets to it.
  if (request.loopback) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Without this on_progress is not called, and neither of its deadlines would apply.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  struct curl_slist* headers = nullptr;
  for (const char* line : request.header_lines) headers = curl_slist_append(headers, line);
  // A name with nothing after the colon removes that header, so curl does not wait for a 100 reply
  // before sending a body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  const std::string method(request.method);
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body) {
      // Curl does not copy the body, so its bytes must stay alive until the transfer ends. The
      // explicit size lets them contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body->data()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
  }

  CURLcode code = curl_easy_perform(curl);
  t.result.curl_ok = code == CURLE_OK;
  t.result.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) t.result.error_text = error_text(code, errbuf);
  // curl copies header lines into its list; those copies may carry secrets.
  for (auto* h = headers; h; h = h->next)
    for (volatile char* p = h->data; *p; ++p) *p = 0;
  curl_slist_free_all(headers);
  return std::move(t.result);
}

}  // namespace net

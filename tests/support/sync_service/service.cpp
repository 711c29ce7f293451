/*
 * Plays a sync server held entirely in memory: accounts, mailed codes, devices, encrypted-looking
 * blobs and their change feed, plus a control API under `/_test`. Each wire request is logged and
 * may take one queued fault, which either answers in place of the service, alters a step inside
 * the vault code, or reshapes the finished reply. What remains goes through route() to the auth,
 * account or vault code. One mutex guards the whole state; it is released before a fault's delay
 * begins, so a stalled reply doesn't block other requests.
 */
#include "service.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "codec.h"

namespace test_sync {
namespace {

using base::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultQuota = 1ull << 30;
// A limit of 33,554,478 bytes for one blob. A body of exactly this size is accepted, one byte more
// gets a 413.
constexpr uint64_t kDefaultMaxBlob = 46 + 33'554'432ull;
constexpr uint64_t kDefaultPageCap = 1000;
constexpr uint64_t kDefaultCodeTtl = 900;
constexpr uint64_t kDefaultCodeAttempts = 5;

// The limits a test may change while the service runs. They are read at the moment of use, so a
// new value also applies to existing accounts; an already issued code keeps its expiry time.
struct Settings {
  uint64_t quota_bytes = kDefaultQuota;
  uint64_t max_blob_bytes = kDefaultMaxBlob;
  uint64_t page_size_cap = kDefaultPageCap;
  uint64_t code_ttl_seconds = kDefaultCodeTtl;
  uint64_t code_max_attempts = kDefaultCodeAttempts;

  // Uses the same key names that a POST to the settings endpoint accepts, so a reply can be edited
  // and sent back.
  json to_json() const {
    return {{"quota_bytes", quota_bytes},
            {"max_blob_bytes", max_blob_bytes},
            {"page_size_cap", page_size_cap},
            {"code_ttl_seconds", code_ttl_seconds},
            {"code_max_attempts", code_max_attempts}};
  }
};

// One signed-in session. The token authenticates its requests, while the id is what listings show
// and what a sign-out names.
struct Device {
  std::string id;
  std::string name;
  std::string token;
  std::string created_at;
  std::string last_seen_at;
};

// A mailed code that still waits to be used. An account holds at most one per purpose, and a new
// one replaces it together with its count of wrong tries.
struct Code {
  std::string digits;
  // On the steady clock, so a change of the system time neither extends nor ends a code.
  Clock::time_point expires;
  uint64_t wrong_attempts = 0;
  // Once set, this outlasts the expiry time, because check_code() looks at it first; a newly
  // issued code clears it.
  bool burnt = false;
};

// A deleted blob stays in the map with empty bytes, so its revision goes on counting: stored at 1,
// deleted at 2, stored again at 3.
struct Blob {
  std::string bytes;
  uint64_t rev = 0;
  bool deleted = false;
};

// One accepted write or deletion. Entries are not merged, so a blob written three times appears
// three times in the feed.
struct Change {
  uint64_t seq;
  std::string blob_id;
  uint64_t rev;
  bool deleted;
};

struct Account {
  std::string email;
  std::string account_id;
  std::string vault_id;
  json kdf_params;
  std::string auth_key;
  uint32_t key_version = 1;
  std::string pw_wrap;
  std::string rk_wrap;
  std::string rk_proof;
  bool verified = false;
  std::string created_at;
  std::vector<Device> devices;
  std::map<std::string, Code> codes;  // by purpose: verify, recover, reset
  std::map<std::string, Blob> blobs;
  // Appended with rising `seq` and not reordered, which the binary search for a page depends on.
  std::vector<Change> feed;
  uint64_t last_seq = 0;
  // The sum of the sizes of the blobs that are not deleted; PUT and DELETE adjust it along with
  // the blob.
  uint64_t used_bytes = 0;
};

struct Mail {
  std::string to;
  std::string purpose;
  std::string code;
  std::string sent_at;
};

struct LogEntry {
  std::string method;
  std::string target;
  std::string path;
  json headers;
  std::string body;
  // Stays 0 until the reply has been built, so a 0 in the log marks a request still in progress.
  int status = 0;
};

// Names the requests that some fault actions are limited to; everything else is Other.
enum class Endpoint {
  Other,
  Changes,
  BlobGet,
  BlobPut,
  BlobDelete,
};

// A queued fault. The strings are filters taken out of `spec`, where an empty one matches any
// request; `spec` is kept whole for the action's own parameters and for listing the queue.
struct Fault {
  json spec;
  std::string action;
  std::string method;
  std::string path;
  std::string path_prefix;
};

// Gives text such as "2024-01-31T09:05:07.042Z". The fixed width makes the times sort as plain
// text.
std::string utc_now_text() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string random_b64url(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return b64url_encode(raw);
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex() also writes a terminating zero, so the buffer has one extra character,
  // removed again below.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  out.pop_back();
  return out;
}

// Runs without the state lock, so other requests go on meanwhile.
void stall(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string six_digits() {
  char buf[8];
  // Leading zeros are kept, so 42 becomes "000042"; randombytes_uniform() gives all million values
  // the same chance.
  std::snprintf(buf, sizeof buf, "%06u", randombytes_uniform(1'000'000));
  return buf;
}

// Addresses are matched without regard to ASCII case and surrounding blanks.
std::string email_key(std::string_view email) {
  size_t b = 0, e = email.size();
  while (b < e && (email[b] == ' ' || email[b] == '\t')) ++b;
  while (e > b && (email[e - 1] == ' ' || email[e - 1] == '\t')) --e;
  std::string out(email.substr(b, e - b));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_secret(const std::string& a, const std::string& b) {
  // sodium_memcmp() compares equal lengths in constant time. Testing the length first also keeps
  // it from reading past the shorter string.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts nothing but digits: no sign, blank or empty text. The largest 64-bit value has 20
// digits, so longer text is refused at once.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, the digit 5 still fits
    // and gives the largest value, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Drops one leading slash and keeps empty segments, so "/v1/account/" gives "v1", "account" and
// "". Callers compare segment counts, which makes a trailing slash a different path. The result
// holds at least one segment, even for an empty path.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Looks at the method and the shape of the path alone; whether the vault exists or the caller may
// use it is decided later, in vault_endpoint().
Endpoint classify(const httplib::Request& req) {
  auto seg = split_path(req.path);
  if (seg.size() == 4 && seg[0] == "v1" && seg[1] == "vaults" && seg[3] == "changes" &&
      req.method == "GET")
    return Endpoint::Changes;
  if (seg.size() == 5 && seg[0] == "v1" && seg[1] == "vaults" && seg[3] == "blobs") {
    if (req.method == "GET") return Endpoint::BlobGet;
    if (req.method == "PUT") return Endpoint::BlobPut;
    if (req.method == "DELETE") return Endpoint::BlobDelete;
  }
  return Endpoint::Other;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(base::dump_json(body), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  send_json(res, status, json{{"error", code}, {"message", message}});
}

// The reply a `status` fault describes.
void forced_reply(const json& spec, httplib::Response& res) {
  res.status = spec.value("status", 500);
  std::string type = "text/plain";
  std::string body;
  if (auto it = spec.find("body"); it != spec.end()) {
    // A string is sent as it stands, so a test can force broken JSON; other values are serialised
    // and change the default type to JSON.
    if (it->is_string()) {
      body = it->get<std::string>();
    } else {
      body = base::dump_json(*it);
      type = "application/json";
    }
  }
  type = spec.value("content_type", type);
  if (auto h = spec.find("headers"); h != spec.end()) {
    for (auto& [name, value] : h->items()) res.set_header(name, value.get<std::string>());
  }
  if (!spec.value("chunked", false)) {
    res.set_content(body, type);
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the body.
  auto shared = std::make_shared<std::string>(std::move(body));
  // Hands out at most 64 KiB per call. `offset` counts what was already sent; once it reaches the
  // end, done() closes the chunked body, which for an empty body happens on the first call.
  res.set_chunked_content_provider(type, [shared](size_t offset, httplib::DataSink& sink) {
    if (offset < shared->size()) {
      sink.write(shared->data() + offset, std::min<size_t>(65536, shared->size() - offset));
    } else {
      sink.done();
    }
    return true;
  });
}

// Faults that act on the service's own reply after the request took effect (so a test that saw
// its client give up can look at the outcome at once).
void reshape_reply(const std::string& action, const json& spec, httplib::Response& res) {
  const std::string at = spec.value("at", std::string("headers"));
  if (action == "header") {
    std::string name = spec.value("name", std::string("x-rev"));
    // Headers are a multimap, so the old value has to go before a new one is set. Without a string
    // value the header is simply left out of the reply.
    res.headers.erase(name);
    if (auto v = spec.find("value"); v != spec.end() && v->is_string())
      res.set_header(name, v->get<std::string>());
    return;
  }
  const uint64_t ms = spec.value("ms", uint64_t{0});
  // An empty body has no middle to pause in, so a body stall then delays the whole reply instead.
  if (action == "stall" && (at == "headers" || res.body.empty())) {
    stall(ms);
    return;
  }
  // The remaining actions were already carried out in vault_endpoint(), and without a fault the
  // action is empty; the reply goes out unchanged.
  if (action != "length" && action != "stall") return;

  // The body moves into the provider, and its type is taken off the headers because setting a
  // provider adds it again.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  if (action == "length") {
    // With a 100-byte body, a declared length of 40 sends the first 40 bytes as a complete reply,
    // while 500 sends the 100 bytes and then breaks off.
    uint64_t declared = spec.value("length", uint64_t{0});
    res.set_content_provider(declared, type,
                             [body, declared](size_t, size_t, httplib::DataSink& sink) {
                               // At most the declared length; a body shorter than declared ends the
                               // connection.
                               size_t n = std::min<uint64_t>(declared, body->size());
                               if (n > 0) sink.write(body->data(), n);
                               return n == declared;
                             });
    return;
  }
  res.set_content_provider(body->size(), type,
                           [body, ms](size_t offset, size_t, httplib::DataSink& sink) {
                             size_t half = body->size() / 2;
                             // The first call sends half and returns, so the client has real data
                             // before the pause. The next call starts at that offset, waits and
                             // sends the rest. A one-byte body has a half of 0 and is sent whole
                             // after the wait.
                             if (offset == 0 && half > 0) {
                               sink.write(body->data(), half);
                               return true;
                             }
                             stall(ms);
                             sink.write(body->data() + offset, body->size() - offset);
                             return true;
                           });
}

// Reads the named fields of a JSON request body; the first field that is missing or malformed
// is remembered and reported as one 400 reply.
class Fields {
 public:
  // Keeps a reference, so the body must outlive this object. Callers read the fields they need one
  // after another and test ok() once before using the values.
  explicit Fields(const json& body) : body_(body) {}

  std::string text(const char* key) {
    const json* v = find(key);
    if (!v || !v->is_string()) return bad(key);
    return v->get<std::string>();
  }
  // A 43-character key, proof or authentication key: 32 bytes, unpadded base64url.
  std::string key32(const char* key) { return b64_field(key, 32); }
  // A 98-character wrapped key: 73 bytes, unpadded base64url.
  std::string wrap(const char* key) { return b64_field(key, 73); }

  std::string identifier(const char* key) {
    std::string v = text(key);
    // Tests the form only while no field has failed, as text() returns an empty string on failure.
    if (ok() && !valid_identifier(v)) return bad(key);
    return v;
  }

  uint32_t u32(const char* key) {
    const json* v = find(key);
    // The JSON library marks a non-negative integer as unsigned, so -1 and 1.0 are refused here.
    if (!v || !v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX) {
      bad(key);
      return 0;
    }
    return v->get<uint32_t>();
  }

  bool boolean(const char* key) {
    const json* v = find(key);
    if (!v || !v->is_boolean()) {
      bad(key);
      return false;
    }
    return v->get<bool>();
  }

  // The six keys of the key-derivation parameters; stored as sent.
  json kdf(const char* key) {
    const json* v = find(key);
    if (!v || !v->is_object()) {
      bad(key);
      return json();
    }
    // A fault in one of the inner values is reported under the name of the outer field. Extra keys
    // pass unnoticed and remain in the returned object.
    for (const char* n : {"version", "m_kib", "t", "p"}) {
      auto it = v->find(n);
      if (it == v->end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
        bad(key);
        return json();
      }
    }
    auto alg = v->find("alg");
    auto salt = v->find("salt");
    if (alg == v->end() || !alg->is_string() || salt == v->end() || !salt->is_string()) {
      bad(key);
      return json();
    }
    auto raw = b64url_decode(salt->get<std::string>());
    if (!raw || raw->size() != 16) {
      bad(key);
      return json();
    }
    return *v;
  }

  // For rules that a caller checks itself, such as the "@" in an address.
  void reject(const char* key) { bad(key); }
  bool ok() const { return bad_.empty(); }
  const std::string& bad_field() const { return bad_; }

 private:
  const json* find(const char* key) const {
    auto it = body_.find(key);
    return it == body_.end() ? nullptr : &*it;
  }
  // Keeps the first name and ignores later ones. The empty string it returns lets the text readers
  // fail in a single statement.
  std::string bad(const char* key) {
    if (bad_.empty()) bad_ = key;
    return {};
  }
  std::string b64_field(const char* key, size_t bytes) {
    std::string v = text(key);
    if (!ok()) return {};
    auto raw = b64url_decode(v);
    // Compares the decoded size, so 43 characters with stray trailing bits or a foreign character
    // fail as well.
    if (!raw || raw->size() != bytes) return bad(key);
    return v;
  }

  const json& body_;
  std::string bad_;
};

}  // namespace

// Holds the data and carries out the requests. handle() is the entry point; the private methods
// that touch the members expect mu_ to be held already, except for test_api() and route(), which
// lock it themselves.
class ServiceState {
 public:
  // A new key per process, so the invented salts differ from one run to the next.
  ServiceState() { randombytes_buf(fake_salt_key_, sizeof fake_salt_key_); }

  void handle(const httplib::Request& req, httplib::Response& res);

 private:
  // --- test API
  void test_api(const httplib::Request& req, httplib::Response& res);
  json log_json() const;
  json fault_json() const;
  std::optional<std::string> add_fault(const json& spec);
  std::optional<Fault> take_fault(const httplib::Request& req, Endpoint ep);
  void reset();

  // --- wire protocol
  void route(const httplib::Request& req, httplib::Response& res, const Fault* fault);
  void auth_endpoint(const std::string& name, const json& body, httplib::Response& res);
  void account_endpoint(const httplib::Request& req, const std::vector<std::string>& seg,
                        httplib::Response& res);
  void vault_endpoint(const httplib::Request& req, const std::vector<std::string>& seg,
                      httplib::Response& res, const Fault* fault);

  Account* find_account(std::string_view email);
  // Both pointers lead into accounts_ and stay usable while the lock is held and neither the
  // account nor its device list changes.
  Account* authenticate(const httplib::Request& req, Device** device);
  std::string issue_code(Account& account, const std::string& purpose);
  enum class CodeCheck { Ok, Wrong, Burnt };
  CodeCheck check_code(Account& account, const std::string& purpose, const std::string& given,
                       bool extra_ok);
  // Answers a refused e-mail code (429 once its tries are used up, else 400); false then.
  static bool code_accepted(httplib::Response& res, CodeCheck check);
  json fake_kdf(std::string_view email) const;
  json account_info(const Account& account, const Device* current) const;
  void erase_account(const Account* account);

  // Not recursive: a method that runs under the lock must not call handle(), route() or
  // test_api().
  mutable std::mutex mu_;
  Settings settings_;
  // Held by pointer so that an Account keeps its address when the vector grows or another account
  // is erased.
  std::vector<std::unique_ptr<Account>> accounts_;
  std::vector<Mail> outbox_;
  std::vector<LogEntry> log_;
  std::deque<Fault> faults_;
  unsigned char fake_salt_key_[crypto_generichash_KEYBYTES];
};

// ---------------------------------------------------------------- dispatch

void ServiceState::handle(const httplib::Request& req, httplib::Response& res) {
  // Control requests branch off before logging and faults, so reading the log doesn't add to it
  // and a queued fault can't hit the calls that manage it.
  if (req.path == "/_test" || req.path.rfind("/_test/", 0) == 0) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    test_api(req, res);
    return;
  }

  Endpoint ep = classify(req);
  size_t log_index;
  std::optional<Fault> fault;
  {
    // Logging and taking a fault share one lock, so with parallel requests the order of the log is
    // also the order in which the faults were handed out.
    std::lock_guard lock(mu_);
    LogEntry entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    entry.headers = json::object();
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // httplib adds the peer's address as a header of its own; it was never sent.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
          lower == "local_port")
        continue;
      // A repeated header becomes one entry, its values joined by a comma: "a" and "b" are stored
      // as "a, b".
      if (entry.headers.contains(lower))
        entry.headers[lower] = entry.headers[lower].get<std::string>() + ", " + value;
      else
        entry.headers[lower] = value;
    }
    entry.body = req.body;
    log_.push_back(std::move(entry));
    log_index = log_.size() - 1;
    fault = take_fault(req, ep);
  }

  // Replies go out as built, never compressed, so that tests of byte limits see the sizes they
  // set. httplib decides on compression from the request after the handler returns; the request
  // object is the server's own mutable one.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  auto record_status = [&] {
    std::lock_guard lock(mu_);
    // The log may have been cleared while the request ran, so the index is checked before use.
    if (log_index < log_.size()) log_[log_index].status = res.status;
  };

  const std::string action = fault ? fault->action : std::string();
  // The conditional yields a temporary copy, and binding it to a const reference keeps it alive to
  // the end of the function.
  const json& spec = fault ? fault->spec : json::object();

  // Faults that answer in place of the service: the request has no effect.
  if (action == "status") {
    forced_reply(spec, res);
  } else if (action == "redirect") {
    res.set_redirect(spec.value("location", std::string("/")), spec.value("status", 302));
  } else if (action == "not_found") {
    send_error(res, 404, "not_found", "Not found.");
  } else {
    // route() has released the lock by the time it returns, so a stall in reshape_reply() holds up
    // this request alone.
    route(req, res, fault ? &*fault : nullptr);
    reshape_reply(action, spec, res);
  }
  record_status();
}

// ---------------------------------------------------------------- faults

namespace {

// An action that changes a step of one endpoint fits only there; the others suit any request that
// passes their filters.
bool action_fits(const std::string& action, Endpoint ep) {
  if (action == "feed") return ep == Endpoint::Changes;
  if (action == "blob_from") return ep == Endpoint::BlobGet;
  if (action == "put_rev" || action == "conflict")
    return ep == Endpoint::BlobPut || ep == Endpoint::BlobDelete;
  return true;
}

}  // namespace

// Checks a fault when it is queued, so a mistake in a test shows at once and not at some later
// request. Returns the reason for a refusal, or nullopt once the fault is in the queue. Some later
// reads, such as the revision of put_rev, the blob id of blob_from and forced header values,
// convert without testing and rely on these checks.
std::optional<std::string> ServiceState::add_fault(const json& spec) {
  if (!spec.is_object()) return "a fault is a JSON object";
  Fault f;
  f.spec = spec;
  f.action = spec.value("action", std::string());
  auto str = [&](const char* key, std::string& out) -> bool {
    auto it = spec.find(key);
    // A missing filter is fine and leaves the string empty, which matches everything.
    if (it == spec.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!str("method", f.method) || !str("path", f.path) || !str("path_prefix", f.path_prefix))
    return "method, path and path_prefix must be strings";
  auto need_uint = [&](const char* key) {
    auto it = spec.find(key);
    return it != spec.end() && it->is_number_unsigned();
  };
  const std::string& a = f.action;
  if (a == "status") {
    if (spec.contains("status") && !need_uint("status")) return "status must be a number";
    if (spec.contains("headers") && !spec["headers"].is_object())
      return "headers must be an object";
    if (spec.contains("headers")) {
      for (auto& [k, v] : spec["headers"].items())
        if (!v.is_string()) return "header values must be strings";
    }
  } else if (a == "redirect") {
    if (!spec.contains("location") || !spec["location"].is_string())
      return "redirect needs location";
  } else if (a == "stall") {
    if (!need_uint("ms")) return "stall needs ms";
    std::string at = spec.value("at", std::string("headers"));
    if (at != "headers" && at != "body") return "stall at must be headers or body";
  } else if (a == "header") {
    if (spec.contains("name") && !spec["name"].is_string()) return "name must be a string";
    // Null is allowed and has the same effect as no value: the header is removed.
    if (spec.contains("value") && !spec["value"].is_string() && !spec["value"].is_null())
      return "value must be a string or null";
  } else if (a == "length") {
    if (!need_uint("length")) return "length needs length";
  } else if (a == "feed") {
    std::string op = spec.value("op", std::string());
    if (op != "duplicate" && op != "reverse" && op != "patch")
      return "feed op must be duplicate, reverse or patch";
    if (op == "patch") {
      if (spec.contains("index") && !need_uint("index")) return "index must be a number";
      if (spec.contains("set") && !spec["set"].is_object()) return "set must be an object";
      if (spec.contains("remove") && !spec["remove"].is_array()) return "remove must be an array";
    }
  } else if (a == "blob_from") {
    if (!spec.contains("blob_id") || !spec["blob_id"].is_string()) return "blob_from needs blob_id";
  } else if (a == "put_rev") {
    if (!need_uint("rev")) return "put_rev needs rev";
  } else if (a == "conflict") {
    if (spec.contains("current_rev") && !need_uint("current_rev"))
      return "current_rev must be a number";
  } else if (a == "not_found") {
  } else {
    return "unknown fault action: " + a;
  }
  faults_.push_back(std::move(f));
  return std::nullopt;
}

// Hands out the first fault that fits and removes it, so one fault affects one request. Faults
// that don't fit keep their place: with "feed" queued before "status", a blob PUT takes "status",
// and "feed" waits for a changes request.
std::optional<Fault> ServiceState::take_fault(const httplib::Request& req, Endpoint ep) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->path.empty() && it->path != req.path) continue;
    if (!it->path_prefix.empty() && req.path.rfind(it->path_prefix, 0) != 0) continue;
    if (!action_fits(it->action, ep)) continue;
    // Moved out before the erase, which destroys the element and invalidates the iterator.
    Fault f = std::move(*it);
    faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Lists the faults still waiting, in order and as they were sent; a test can see from an empty
// list that its faults were used.
json ServiceState::fault_json() const {
  json out = json::array();
  for (const auto& f : faults_) out.push_back(f.spec);
  return out;
}

// ---------------------------------------------------------------- test API

json ServiceState::log_json() const {
  json out = json::array();
  for (const auto& e : log_) {
    out.push_back({{"method", e.method},
                   {"target", e.target},
                   {"path", e.path},
                   {"headers", e.headers},
                   {"body_b64", b64_encode(e.body)},
                   {"status", e.status}});
  }
  return out;
}

// Returns to the state at start, except for the key behind the invented salts, which stays.
// Expects the caller to hold the lock.
void ServiceState::reset() {
  accounts_.clear();
  outbox_.clear();
  log_.clear();
  faults_.clear();
  settings_ = Settings{};
}

void ServiceState::test_api(const httplib::Request& req, httplib::Response& res) {
  if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
    send_error(res, 403, "forbidden", "The test API answers only on loopback.");
    return;
  }
  std::lock_guard lock(mu_);
  const std::string& p = req.path;
  const std::string& m = req.method;
  // Sends the error reply itself, so a caller has nothing left to do but return on false.
  auto parse_body = [&](json& out) {
    out = json::parse(req.body, nullptr, false);
    if (out.is_discarded()) {
      send_error(res, 400, "bad_request", "The body is not JSON.");
      return false;
    }
    return true;
  };

  if (p == "/_test/outbox" && m == "GET") {
    // The mail keeps the address as it was typed, so both sides are normalised before comparing.
    // Without the parameter the whole outbox is returned, oldest first.
    std::string to = req.has_param("to") ? email_key(req.get_param_value("to")) : std::string();
    json out = json::array();
    for (const auto& mail : outbox_) {
      if (!to.empty() && email_key(mail.to) != to) continue;
      out.push_back({{"to", mail.to},
                     {"purpose", mail.purpose},
                     {"code", mail.code},
                     {"sent_at", mail.sent_at}});
    }
    send_json(res, 200, out);
  } else if (p == "/_test/log" && m == "GET") {
    send_json(res, 200, log_json());
  } else if (p == "/_test/log" && m == "DELETE") {
    log_.clear();
    send_json(res, 200, json::object());
  } else if (p == "/_test/reset" && m == "POST") {
    reset();
    send_json(res, 200, json::object());
  } else if (p == "/_test/settings" && m == "GET") {
    send_json(res, 200, settings_.to_json());
  } else if (p == "/_test/settings" && m == "POST") {
    json body;
    if (!parse_body(body)) return;
    if (!body.is_object()) {
      send_error(res, 400, "bad_request", "Settings are a JSON object.");
      return;
    }
    // Changes go into a copy that replaces the settings at the very end, so a bad key or value
    // anywhere in the patch leaves all of them as they were.
    Settings next = settings_;
    for (auto& [key, value] : body.items()) {
      uint64_t* slot = key == "quota_bytes"         ? &next.quota_bytes
                       : key == "max_blob_bytes"    ? &next.max_blob_bytes
                       : key == "page_size_cap"     ? &next.page_size_cap
                       : key == "code_ttl_seconds"  ? &next.code_ttl_seconds
                       : key == "code_max_attempts" ? &next.code_max_attempts
                                                    : nullptr;
      if (!slot) {
        send_error(res, 400, "bad_request", "Unknown setting: " + key);
        return;
      }
      if (!value.is_number_unsigned()) {
        send_error(res, 400, "bad_request", "Setting " + key + " must be an unsigned integer.");
        return;
      }
      *slot = value.get<uint64_t>();
    }
    // With a page size of 0 a changes request would return no entries yet report more, and a
    // client following it would not get any further.
    if (next.page_size_cap == 0 || next.code_max_attempts == 0) {
      send_error(res, 400, "bad_request",
                 "page_size_cap and code_max_attempts must be at least 1.");
      return;
    }
    settings_ = next;
    send_json(res, 200, settings_.to_json());
  } else if (p == "/_test/faults" && m == "GET") {
    send_json(res, 200, fault_json());
  } else if (p == "/_test/faults" && m == "POST") {
    json body;
    if (!parse_body(body)) return;
    json list = body.is_array() ? body : json::array({body});
    // An array is accepted whole or not at all: if the third of three faults is wrong, the two
    // already queued go away with it.
    auto saved = faults_;
    for (const auto& spec : list) {
      if (auto err = add_fault(spec)) {
        faults_ = std::move(saved);
        send_error(res, 400, "bad_request", *err);
        return;
      }
    }
    send_json(res, 200, fault_json());
  } else if (p == "/_test/faults" && m == "DELETE") {
    faults_.clear();
    send_json(res, 200, json::object());
  } else {
    send_error(res, 404, "not_found", "No such test endpoint.");
  }
}

// ---------------------------------------------------------------- accounts

Account* ServiceState::find_account(std::string_view email) {
  std::string key = email_key(email);
  for (auto& a : accounts_)
    if (email_key(a->email) == key) return a.get();
  return nullptr;
}

Account* ServiceState::authenticate(const httplib::Request& req, Device** device) {
  std::string header = req.get_header_value("Authorization");
  // The scheme with its blank takes 7 characters, so a token must have at least one.
  if (header.size() <= 7) return nullptr;
  std::string scheme = header.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return nullptr;
  std::string token = header.substr(7);
  for (auto& a : accounts_) {
    for (auto& d : a->devices) {
      if (equal_secret(d.token, token)) {
        // A valid token counts as activity even if the request itself fails later on.
        d.last_seen_at = utc_now_text();
        // Callers that need just the account pass a null pointer.
        if (device) *device = &d;
        return a.get();
      }
    }
  }
  return nullptr;
}

std::string ServiceState::issue_code(Account& account, const std::string& purpose) {
  Code code;
  code.digits = six_digits();
  code.expires = Clock::now() + std::chrono::seconds(settings_.code_ttl_seconds);
  // Overwrites an older code for the same purpose, which stops working at once; its wrong tries
  // and burnt mark go with it.
  account.codes[purpose] = code;
  // The outbox takes the place of sending mail, and tests read the code from there.
  outbox_.push_back({account.email, purpose, code.digits, utc_now_text()});
  return code.digits;
}

// A code is good for `code_max_attempts` tries; a wrong try (or a right code with a wrong
// companion proof) uses one up, and a used-up code answers "too many attempts" until a new one
// is sent.
bool ServiceState::code_accepted(httplib::Response& res, CodeCheck check) {
  switch (check) {
    case CodeCheck::Burnt:
      send_error(res, 429, "too_many_attempts", "Too many attempts. Ask for a new code.");
      return false;
    case CodeCheck::Wrong:
      send_error(res, 400, "invalid_code", "That code isn't right, or it has expired.");
      return false;
    case CodeCheck::Ok:
      break;
  }
  return true;
}

// Judges a code without using it up on success: the caller erases it when its step is complete,
// which lets recover/unlock and recover accept the same one. No code, an expired one and a wrong
// one give the same answer.
ServiceState::CodeCheck ServiceState::check_code(Account& account, const std::string& purpose,
                                                 const std::string& given, bool extra_ok) {
  auto it = account.codes.find(purpose);
  if (it == account.codes.end()) return CodeCheck::Wrong;
  Code& code = it->second;
  if (code.burnt) return CodeCheck::Burnt;
  if (Clock::now() >= code.expires) {
    account.codes.erase(it);
    return CodeCheck::Wrong;
  }
  if (!equal_secret(code.digits, given) || !extra_ok) {
    // With a limit of 5 the fifth wrong try still answers Wrong but burns the code; from then on
    // even the right digits answer Burnt.
    if (++code.wrong_attempts >= settings_.code_max_attempts) code.burnt = true;
    return CodeCheck::Wrong;
  }
  return CodeCheck::Ok;
}

// Unknown addresses get stable, plausible parameters so a prelogin does not tell which
// addresses have accounts.
json ServiceState::fake_kdf(std::string_view email) const {
  std::string key = email_key(email);
  unsigned char salt[16];
  // A keyed hash of the normalised address: one address gives one salt for as long as the process
  // runs, however it is capitalised.
  crypto_generichash(salt, sizeof salt, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), fake_salt_key_, sizeof fake_salt_key_);
  return {{"version", 1},
          {"alg", "argon2id"},
          {"salt", b64url_encode(std::string(reinterpret_cast<char*>(salt), sizeof salt))},
          {"m_kib", 32768},
          {"t", 2},
          {"p", 1}};
}

// Leaves the tokens out, so a device can list the others without learning how they sign in. A null
// `current` marks none of them.
json ServiceState::account_info(const Account& account, const Device* current) const {
  json devices = json::array();
  for (const auto& d : account.devices) {
    devices.push_back({{"id", d.id},
                       {"name", d.name},
                       {"created_at", d.created_at},
                       {"last_seen_at", d.last_seen_at},
                       {"current", current && current->id == d.id}});
  }
  return {{"email", account.email},
          {"storage", {{"used_bytes", account.used_bytes}, {"cap_bytes", settings_.quota_bytes}}},
          {"devices", devices}};
}

// Destroys the account, so pointers to it or its devices are invalid afterwards.
void ServiceState::erase_account(const Account* account) {
  accounts_.erase(std::remove_if(accounts_.begin(), accounts_.end(),
                                 [&](const auto& a) { return a.get() == account; }),
                  accounts_.end());
}

// ---------------------------------------------------------------- routing

void ServiceState::route(const httplib::Request& req, httplib::Response& res, const Fault* fault) {
  auto seg = split_path(req.path);
  if (seg.empty() || seg[0] != "v1" || seg.size() < 2) {
    send_error(res, 404, "not_found", "No such endpoint.");
    return;
  }

  auto json_body = [&](json& out) -> bool {
    std::string type = req.get_header_value("Content-Type");
    // A prefix test, so a type with parameters such as "application/json; charset=utf-8" passes.
    if (type.rfind("application/json", 0) != 0) {
      send_error(res, 415, "unsupported_media_type", "The body must be application/json.");
      return false;
    }
    out = json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
      send_error(res, 400, "bad_request", "The body must be a JSON object.");
      return false;
    }
    return true;
  };

  // Held until the reply is built, which makes checks and the changes that follow them one step:
  // two PUTs based on the same revision can't both succeed.
  std::lock_guard lock(mu_);
  if (seg[1] == "auth" && seg.size() == 3 && req.method == "POST") {
    json body;
    if (!json_body(body)) return;
    auth_endpoint(seg[2], body, res);
    return;
  }
  if (seg[1] == "auth" && seg.size() == 4 && seg[2] == "recover" && req.method == "POST") {
    json body;
    if (!json_body(body)) return;
    // Joined into one name, so that auth_endpoint() can tell the endpoints apart by a single
    // string.
    auth_endpoint("recover/" + seg[3], body, res);
    return;
  }
  if (seg[1] == "account" || seg[1] == "devices") {
    account_endpoint(req, seg, res);
    return;
  }
  if (seg[1] == "vaults") {
    vault_endpoint(req, seg, res, fault);
    return;
  }
  send_error(res, 404, "not_found", "No such endpoint.");
}

// Handles the requests made without a device token. Each branch reads its fields first and answers
// 400 if one is bad, so a malformed request neither changes anything nor costs a try on a code.
void ServiceState::auth_endpoint(const std::string& name, const json& body,
                                 httplib::Response& res) {
  Fields f(body);
  auto bad_fields = [&] {
    send_error(res, 400, "bad_request", "Missing or invalid field: " + f.bad_field());
  };

  if (name == "prelogin") {
    std::string email = f.text("email");
    if (!f.ok()) return bad_fields();
    Account* a = find_account(email);
    send_json(res, 200, {{"kdf_params", a ? a->kdf_params : fake_kdf(email)}});
  } else if (name == "register") {
    // Built apart from the list and moved in at the end, so a refused registration leaves nothing
    // behind.
    auto acc = std::make_unique<Account>();
    acc->account_id = f.identifier("account_id");
    acc->vault_id = f.identifier("vault_id");
    acc->email = f.text("email");
    acc->kdf_params = f.kdf("kdf_params");
    acc->auth_key = f.key32("auth_key");
    acc->key_version = f.u32("key_version");
    acc->pw_wrap = f.wrap("pw_wrap");
    acc->rk_wrap = f.wrap("rk_wrap");
    acc->rk_proof = f.key32("rk_proof");
    if (f.ok() && acc->email.find('@') == std::string::npos) f.reject("email");
    if (!f.ok()) return bad_fields();
    if (find_account(acc->email)) {
      send_error(res, 409, "email_taken", "An account with this email already exists.");
      return;
    }
    // The identifiers come from the client, so both must be unused across the existing accounts.
    for (const auto& other : accounts_) {
      if (other->account_id == acc->account_id || other->vault_id == acc->vault_id) {
        send_error(res, 409, "conflict", "That account or vault identifier is already in use.");
        return;
      }
    }
    acc->created_at = utc_now_text();
    // Has to come before the move below, which leaves `acc` empty.
    issue_code(*acc, "verify");
    accounts_.push_back(std::move(acc));
    send_json(res, 200, json::object());
  } else if (name == "verify-email") {
    std::string email = f.text("email");
    std::string code = f.text("code");
    if (!f.ok()) return bad_fields();
    Account* a = find_account(email);
    // An unknown address gets the same reply as a wrong code.
    if (!a) {
      send_error(res, 400, "invalid_code", "That code isn't right, or it has expired.");
      return;
    }
    if (!code_accepted(res, check_code(*a, "verify", code, true))) return;
    a->codes.erase("verify");
    a->verified = true;
    send_json(res, 200, json::object());
  } else if (name == "resend-code") {
    std::string email = f.text("email");
    if (!f.ok()) return bad_fields();
    // Answered alike for unknown and verified addresses; only a pending account gets mail.
    if (Account* a = find_account(email); a && !a->verified) issue_code(*a, "verify");
    send_json(res, 200, json::object());
  } else if (name == "login") {
    std::string email = f.text("email");
    std::string auth_key = f.text("auth_key");
    std::string device_name = f.text("device_name");
    if (!f.ok()) return bad_fields();
    Account* a = find_account(email);
    if (!a || !equal_secret(a->auth_key, auth_key)) {
      send_error(res, 401, "invalid_credentials", "The email or password is incorrect.");
      return;
    }
    // Tested after the key, so this answer reaches only a caller who knows the password.
    if (!a->verified) {
      send_error(res, 403, "email_not_verified", "Please verify your email address first.");
      return;
    }
    // Each login adds a device, even under a name already in the list.
    Device d;
    d.id = random_hex(8);
    d.name = device_name;
    d.token = random_b64url(32);
    d.created_at = utc_now_text();
    d.last_seen_at = d.created_at;
    a->devices.push_back(d);
    send_json(res, 200,
              {{"account_id", a->account_id},
               {"vault_id", a->vault_id},
               {"key_version", a->key_version},
               {"device_token", d.token},
               {"pw_wrap", a->pw_wrap}});
  } else if (name == "recover/start") {
    std::string email = f.text("email");
    if (!f.ok()) return bad_fields();
    if (Account* a = find_account(email)) issue_code(*a, "recover");
    send_json(res, 200, json::object());
  } else if (name == "recover/unlock" || name == "recover") {
    std::string email = f.text("email");
    std::string code = f.text("code");
    std::string rk_proof = f.text("rk_proof");
    json new_kdf;
    std::string new_auth, new_wrap;
    // The unlock step asks for the code and the proof alone; the new password values are required
    // when recovery is completed.
    if (name == "recover") {
      new_kdf = f.kdf("new_kdf_params");
      new_auth = f.key32("new_auth_key");
      new_wrap = f.wrap("new_pw_wrap");
    }
    if (!f.ok()) return bad_fields();
    Account* a = find_account(email);
    // The proof counts together with the code, so a right code with a wrong Recovery Key uses up a
    // try too. The reply doesn't tell which of the two was wrong.
    CodeCheck check =
        a ? check_code(*a, "recover", code, equal_secret(a->rk_proof, rk_proof)) : CodeCheck::Wrong;
    if (check == CodeCheck::Burnt) {
      send_error(res, 429, "too_many_attempts", "Too many attempts. Ask for a new code.");
      return;
    }
    if (check == CodeCheck::Wrong) {
      send_error(res, 400, "invalid_recovery",
                 "That code or Recovery Key isn't right, or the code has expired.");
      return;
    }
    // Hands out the wrapped key and leaves the code valid, because the final recover request has
    // to present it again.
    if (name == "recover/unlock") {
      send_json(res, 200,
                {{"rk_wrap", a->rk_wrap},
                 {"vault_id", a->vault_id},
                 {"account_id", a->account_id},
                 {"key_version", a->key_version}});
      return;
    }
    // Replaces the password side; the recovery wrap, its proof and the vault's blobs stay as they
    // are.
    a->kdf_params = new_kdf;
    a->auth_key = new_auth;
    a->pw_wrap = new_wrap;
    a->verified = true;  // the code reached the address
    a->codes.erase("recover");
    send_json(res, 200, json::object());
  } else {
    send_error(res, 404, "not_found", "No such endpoint.");
  }
}

// Handles requests that need a device token. Those without a body are answered first; the rest
// share one check of the JSON body before the branches for reset, password, recovery key and
// deletion.
void ServiceState::account_endpoint(const httplib::Request& req,
                                    const std::vector<std::string>& seg, httplib::Response& res) {
  Device* device = nullptr;
  Account* a = authenticate(req, &device);
  if (!a) {
    send_error(res, 401, "unauthorized", "Sign in again.");
    return;
  }
  const std::string& m = req.method;
  std::string sub = seg.size() >= 3 ? seg[2] : std::string();
  if (seg.size() >= 3) {
    // Joins the rest of the path, so "/v1/account/reset/start" gives "reset/start".
    for (size_t i = 3; i < seg.size(); ++i) sub += "/" + seg[i];
  }

  if (seg[1] == "devices") {
    if (seg.size() != 3 || m != "DELETE") {
      send_error(res, 404, "not_found", "No such endpoint.");
      return;
    }
    // "current" stands for the asking device, which can thus sign out without knowing its id. The
    // id is copied, so it doesn't depend on the list that is changed below.
    std::string id = seg[2] == "current" ? device->id : seg[2];
    auto it = std::find_if(a->devices.begin(), a->devices.end(),
                           [&](const Device& d) { return d.id == id; });
    if (it == a->devices.end()) {
      send_error(res, 404, "not_found", "No such device.");
      return;
    }
    a->devices.erase(it);
    send_json(res, 200, json::object());
    return;
  }

  if (m == "GET" && seg.size() == 2) {
    send_json(res, 200, account_info(*a, device));
    return;
  }
  if (m == "GET" && sub == "export") {
    // Deleted blobs are listed too, with their last revision and a size of 0.
    json blobs = json::array();
    for (const auto& [id, b] : a->blobs)
      blobs.push_back(
          {{"blob_id", id}, {"rev", b.rev}, {"deleted", b.deleted}, {"size", b.bytes.size()}});
    json info = account_info(*a, device);
    send_json(
        res, 200,
        {{"exported_at", utc_now_text()},
         {"account",
          {{"email", a->email},
           {"account_id", a->account_id},
           {"vault_id", a->vault_id},
           {"key_version", a->key_version},
           {"created_at", a->created_at}}},
         {"storage", info["storage"]},
         {"devices", info["devices"]},
         {"vault", {{"vault_id", a->vault_id}, {"last_seq", a->last_seq}, {"blobs", blobs}}}});
    return;
  }
  if (m != "POST") {
    send_error(res, 404, "not_found", "No such endpoint.");
    return;
  }
  // Comes before the checks on the body, because this request needs none.
  if (sub == "reset/start") {
    issue_code(*a, "reset");
    send_json(res, 200, json::object());
    return;
  }

  std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/json", 0) != 0) {
    send_error(res, 415, "unsupported_media_type", "The body must be application/json.");
    return;
  }
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(res, 400, "bad_request", "The body must be a JSON object.");
    return;
  }
  Fields f(body);
  auto bad_fields = [&] {
    send_error(res, 400, "bad_request", "Missing or invalid field: " + f.bad_field());
  };
  auto wrong_password = [&] {
    send_error(res, 403, "invalid_credentials", "The email or password is incorrect.");
  };
  // Signs every device but the one asking out.
  auto revoke_others = [&] {
    // A copy, because `device` points into the vector that erase_if() rearranges while it runs.
    std::string keep = device->id;
    std::erase_if(a->devices, [&](const Device& d) { return d.id != keep; });
  };

  if (sub == "reset") {
    std::string code = f.text("code");
    json kdf = f.kdf("new_kdf_params");
    std::string auth = f.key32("new_auth_key");
    std::string pw_wrap = f.wrap("new_pw_wrap");
    std::string rk_wrap = f.wrap("new_rk_wrap");
    std::string rk_proof = f.key32("new_rk_proof");
    if (!f.ok()) return bad_fields();
    // The code is checked after the fields, so a request with a bad field doesn't use up a try.
    if (!code_accepted(res, check_code(*a, "reset", code, true))) return;
    a->codes.erase("reset");
    // Replaces both the password and the recovery side, then signs the other devices out. The
    // blobs and the feed are not touched here.
    a->kdf_params = kdf;
    a->auth_key = auth;
    a->pw_wrap = pw_wrap;
    a->rk_wrap = rk_wrap;
    a->rk_proof = rk_proof;
    revoke_others();
    send_json(res, 200, json::object());
  } else if (sub == "password") {
    // Read as plain text, so a malformed current key is answered as a wrong password and not as a
    // bad field.
    std::string auth = f.text("auth_key");
    bool revoke = f.boolean("revoke_other_devices");
    json kdf = f.kdf("new_kdf_params");
    std::string new_auth = f.key32("new_auth_key");
    std::string pw_wrap = f.wrap("new_pw_wrap");
    if (!f.ok()) return bad_fields();
    if (!equal_secret(a->auth_key, auth)) return wrong_password();
    a->kdf_params = kdf;
    a->auth_key = new_auth;
    a->pw_wrap = pw_wrap;
    if (revoke) revoke_others();
    send_json(res, 200, json::object());
  } else if (sub == "recovery-key") {
    std::string auth = f.text("auth_key");
    std::string rk_wrap = f.wrap("new_rk_wrap");
    std::string rk_proof = f.key32("new_rk_proof");
    if (!f.ok()) return bad_fields();
    if (!equal_secret(a->auth_key, auth)) return wrong_password();
    a->rk_wrap = rk_wrap;
    a->rk_proof = rk_proof;
    send_json(res, 200, json::object());
  } else if (sub == "delete") {
    std::string auth = f.text("auth_key");
    if (!f.ok()) return bad_fields();
    if (!equal_secret(a->auth_key, auth)) return wrong_password();
    // Leaves `a` and `device` dangling, so nothing below may use them.
    erase_account(a);
    send_json(res, 200, json::object());
  } else {
    send_error(res, 404, "not_found", "No such endpoint.");
  }
}

// Serves the change feed and the blobs of the caller's own vault. Writes follow one pattern: the
// client names the revision it started from, a mismatch is a conflict, and a success raises the
// revision by one and adds a feed entry.
void ServiceState::vault_endpoint(const httplib::Request& req, const std::vector<std::string>& seg,
                                  httplib::Response& res, const Fault* fault) {
  Account* a = authenticate(req, nullptr);
  if (!a) {
    send_error(res, 401, "unauthorized", "Sign in again.");
    return;
  }
  if (seg.size() < 4 || seg[2] != a->vault_id) {
    // A well-formed id that isn't the caller's gets a 403, whether or not such a vault exists.
    if (seg.size() >= 4 && valid_identifier(seg[2]))
      send_error(res, 403, "forbidden", "This vault belongs to another account.");
    else
      send_error(res, 404, "not_found", "No such endpoint.");
    return;
  }
  const json& spec = fault ? fault->spec : json::object();
  const std::string action = fault ? fault->action : std::string();

  if (seg.size() == 4 && seg[3] == "changes" && req.method == "GET") {
    uint64_t since = 0;
    uint64_t limit = settings_.page_size_cap;
    if (req.has_param("since")) {
      auto v = parse_decimal(req.get_param_value("since"));
      if (!v) return send_error(res, 400, "bad_request", "since must be a decimal number.");
      since = *v;
    }
    if (req.has_param("limit")) {
      auto v = parse_decimal(req.get_param_value("limit"));
      if (!v || *v == 0)
        return send_error(res, 400, "bad_request", "limit must be a positive number.");
      // A larger limit is lowered without an error, so a client has to go by "more" and not by the
      // number of entries it asked for.
      limit = std::min(*v, settings_.page_size_cap);
    }
    json entries = json::array();
    // Stays at `since` when there is nothing new, so the client can poll again with the value it
    // got.
    uint64_t next = since;
    bool more = false;
    // The feed is in seq order, so the first entry after `since` is found by binary search.
    auto it = std::upper_bound(a->feed.begin(), a->feed.end(), since,
                               [](uint64_t s, const Change& c) { return s < c.seq; });
    for (; it != a->feed.end(); ++it) {
      // Reached only when an entry beyond the page exists. With seq 1 to 3 and a limit of 2 the
      // reply holds 1 and 2, next_seq 2 and more true; the next page holds 3 and more false.
      if (entries.size() == limit) {
        more = true;
        break;
      }
      entries.push_back(
          {{"seq", it->seq}, {"blob_id", it->blob_id}, {"rev", it->rev}, {"deleted", it->deleted}});
      next = it->seq;
    }
    // These faults change the entries alone; next_seq and more still describe the true page.
    if (action == "feed") {
      std::string op = spec.value("op", std::string());
      if (op == "duplicate") {
        json doubled = json::array();
        for (const auto& e : entries) {
          doubled.push_back(e);
          doubled.push_back(e);
        }
        entries = doubled;
      } else if (op == "reverse") {
        std::reverse(entries.begin(), entries.end());
      } else if (op == "patch") {
        size_t index = spec.value("index", size_t{0});
        // An index past the end of the page leaves the entries unchanged, though the fault is
        // already used up.
        if (index < entries.size()) {
          if (auto s = spec.find("set"); s != spec.end())
            for (auto& [k, v] : s->items()) entries[index][k] = v;
          if (auto r = spec.find("remove"); r != spec.end())
            for (const auto& k : *r)
              if (k.is_string()) entries[index].erase(k.get<std::string>());
        }
      }
    }
    send_json(res, 200, {{"entries", entries}, {"next_seq", next}, {"more", more}});
    return;
  }

  if (seg.size() != 5 || seg[3] != "blobs") {
    send_error(res, 404, "not_found", "No such endpoint.");
    return;
  }
  const std::string& blob_id = seg[4];
  if (!valid_identifier(blob_id)) {
    send_error(res, 400, "bad_request", "Invalid blob id.");
    return;
  }
  auto found = a->blobs.find(blob_id);
  Blob* blob = found == a->blobs.end() ? nullptr : &found->second;
  // Revision 0 stands for a blob that was never stored. A deleted one keeps its real revision.
  uint64_t current = blob ? blob->rev : 0;

  if (req.method == "GET") {
    if (!blob || blob->deleted) {
      send_error(res, 404, "not_found", "No such blob.");
      return;
    }
    std::string bytes = blob->bytes;
    // Sends the bytes of another blob of the same account under this blob's revision; an unknown
    // or deleted one gives an empty body.
    if (action == "blob_from") {
      auto other = a->blobs.find(spec["blob_id"].get<std::string>());
      bytes = other == a->blobs.end() ? std::string() : other->second.bytes;
    }
    res.status = 200;
    res.set_header("x-rev", std::to_string(blob->rev));
    res.set_content(bytes, "application/octet-stream");
    return;
  }
  if (req.method != "PUT" && req.method != "DELETE") {
    send_error(res, 405, "method_not_allowed", "Method not allowed.");
    return;
  }

  // Answered ahead of the checks on If-Match, and nothing is stored. Without "current_rev" in the
  // fault, the reply carries the true revision.
  if (action == "conflict") {
    uint64_t rev = spec.value("current_rev", current);
    send_json(res, 409,
              {{"error", "conflict"}, {"message", "The blob has changed."}, {"current_rev", rev}});
    return;
  }
  if (!req.has_header("If-Match")) {
    send_error(res, 400, "bad_request", "If-Match is required.");
    return;
  }
  auto base = parse_decimal(req.get_header_value("If-Match"));
  if (!base) {
    send_error(res, 400, "bad_request", "If-Match must be a decimal revision.");
    return;
  }
  if (req.method == "DELETE" && (!blob || blob->deleted)) {
    send_error(res, 404, "not_found", "No such blob.");
    return;
  }
  // A first upload has to send 0. After a deletion at revision 2, storing the blob again takes
  // If-Match 2 and produces revision 3.
  if (*base != current) {
    send_json(
        res, 409,
        {{"error", "conflict"}, {"message", "The blob has changed."}, {"current_rev", current}});
    return;
  }

  if (req.method == "PUT") {
    if (req.get_header_value("Content-Type") != "application/octet-stream") {
      send_error(res, 415, "unsupported_media_type", "A blob is application/octet-stream.");
      return;
    }
    uint64_t size = req.body.size();
    if (size > settings_.max_blob_bytes) {
      send_error(res, 413, "too_large", "This note is too large to sync.");
      return;
    }
    // A replaced blob gives its space back: with 900 bytes used, an old size of 300 and a new one
    // of 500, the total becomes 1100. The subtraction can't wrap, since the old size is part of
    // the sum; a deleted blob was already taken off.
    uint64_t live_old = blob && !blob->deleted ? blob->bytes.size() : 0;
    uint64_t used_after = a->used_bytes - live_old + size;
    if (used_after > settings_.quota_bytes) {
      send_error(res, 413, "storage_full", "Your cloud storage is full.");
      return;
    }
    // Creates the entry on a first upload. It stands after the last check, so a refused PUT leaves
    // no empty blob behind.
    Blob& b = a->blobs[blob_id];
    b.bytes = req.body;
    b.rev = current + 1;
    b.deleted = false;
    a->used_bytes = used_after;
  } else {
    // The size has to be taken off before the bytes are cleared.
    a->used_bytes -= blob->bytes.size();
    blob->bytes.clear();
    blob->rev = current + 1;
    blob->deleted = true;
  }
  const Blob& b = a->blobs[blob_id];
  uint64_t seq = ++a->last_seq;
  // PUT and DELETE share this step, so an accepted change to a blob gets one sequence number and
  // one entry.
  a->feed.push_back({seq, blob_id, b.rev, b.deleted});
  // The fault falsifies the revision in the reply alone; the blob and the feed keep the true one.
  uint64_t reply_rev = action == "put_rev" ? spec["rev"].get<uint64_t>() : b.rev;
  send_json(res, 200, {{"rev", reply_rev}, {"seq", seq}});
}

// ---------------------------------------------------------------- Service

Service::Service() : state_(std::make_unique<ServiceState>()) {}
// Defined here, where ServiceState is a complete type, as the unique_ptr needs it to delete the
// state.
Service::~Service() = default;

void Service::install(httplib::Server& server) {
  // One handler takes whatever path these five methods bring, so unknown paths are logged and open
  // to faults as well.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Delete(".*", h);
  server.Patch(".*", h);
  // Blobs may be up to the largest sealed note; anything far beyond is refused unread.
  server.set_payload_max_length(64ull << 20);
}

void Service::handle(const httplib::Request& req, httplib::Response& res) {
  state_->handle(req, res);
}

}  // namespace test_sync

/*
 * Builds the HTTP requests of a sync API and turns the replies into plain structs or errors.
 * JsonBody writes a JSON body straight into a SecureBuffer, into_request moves that buffer into
 * the Request, the SyncClient sends it, read_json_object parses a JSON reply and the field readers
 * check one key at a time. Failures come back as values: a reply of the wrong shape becomes a
 * BadReplyError, while an ApiError from the client is passed on, or put into words by
 * remove_device. Ids that go into a path are checked before anything is sent.
 */
#include "sync_api/endpoints.h"

#include <strings.h>

#include "base/secret_json.h"

namespace sync_api {
namespace {

std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

// Names the kind of a value for error texts. Numbers appear with their value, such as "integer
// -3"; the other kinds are named without their contents.
std::string describe(const base::json& v) {
  switch (v.type()) {
    case base::json::value_t::null: return "null";
    case base::json::value_t::boolean: return "a boolean";
    case base::json::value_t::number_float: return "floating point " + base::dump_json(v);
    case base::json::value_t::number_integer:
    case base::json::value_t::number_unsigned: return "integer " + base::dump_json(v);
    case base::json::value_t::string: return "a string";
    case base::json::value_t::array: return "a sequence";
    case base::json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::unexpected<ApiError> bad_reply(std::string text) { return std::unexpected(ApiError{BadReplyError{std::move(text)}}); }

// Null means the key is missing; a key that holds JSON null gives a real pointer. It points into
// obj, so obj must outlive it unchanged.
const base::json* field(const base::json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

void append_escaped(crypto::SecureBuffer& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      default:
        if (c < 0x20) {
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(std::string_view(esc, sizeof esc));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::expected<void, ApiError> send_ok(const SyncClient& client, Request request) {
  return api_send_ok(client, request);
}

}  // namespace

// None of the allowed characters has a special meaning in a URL, so an accepted id can be joined
// into a path without escaping. An empty id would leave an empty path segment.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// The value writers call this first. The buffer starts as "{", so a size of 1 means no member yet
// and no comma; after text("a", "b") the next key gets one. Repeated keys are not detected.
void JsonBody::key(std::string_view k) {
  if (bytes_.size() > 1) bytes_.push_back(',');
  append_escaped(bytes_, k);
  bytes_.push_back(':');
}

JsonBody& JsonBody::text(std::string_view k, std::string_view value) {
  key(k);
  append_escaped(bytes_, value);
  return *this;
}

JsonBody& JsonBody::number(std::string_view k, std::uint64_t value) {
  key(k);
  bytes_.append(std::string_view(std::to_string(value)));
  return *this;
}

JsonBody& JsonBody::boolean(std::string_view k, bool value) {
  key(k);
  bytes_.append(std::string_view(value ? "true" : "false"));
  return *this;
}

// json_text is neither escoped nor checked, so the caller must pass one complete JSON value or the
// whole body is malformed.
JsonBody& JsonBody::raw(std::string_view k, std::string_view json_text) {
  key(k);
  bytes_.append(json_text);
  return *this;
}

// Closes the object and moves the buffer out, so this must be the last call on a builder. The
// chained writers return references to the same object, so a temporary JsonBody() works as long as
// this call is part of the same expression.
Request JsonBody::into_request(std::string method, std::string path) {
  bytes_.push_back('}');
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.content_type = "application/json";
  r.body = std::move(bytes_);
  return r;
}

std::expected<std::string, std::string> read_string(const base::json& obj, std::string_view key) {
  const base::json* v = field(obj, key);
  if (!v) return std::unexpected("missing field " + quoted(key));
  if (!v->is_string()) return std::unexpected("invalid type: " + describe(*v) + ", expected a string for " + quoted(key));
  return v->get<std::string>();
}

std::expected<std::uint64_t, std::string> read_u64(const base::json& obj, std::string_view key) {
  const base::json* v = field(obj, key);
  if (!v) return std::unexpected("missing field " + quoted(key));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The JSON library holds a parsed non-negative integer as unsigned, so parsed numbers that get
  // here are negative; a signed value stored by code may still be 0 or more. Floating-point
  // numbers match neither test, so even 3.0 is an invalid type.
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected("invalid value: integer " + std::to_string(i) + ", expected u64 for " + quoted(key));
  }
  return std::unexpected("invalid type: " + describe(*v) + ", expected u64 for " + quoted(key));
}

std::expected<std::uint32_t, std::string> read_u32(const base::json& obj, std::string_view key) {
  const base::json* v = field(obj, key);
  if (!v) return std::unexpected("missing field " + quoted(key));
  // is_number_integer is also true for unsigned values in this library, so both range tests may
  // run. 4294967295 passes the first; 4294967296 fails both and is an invalid value, while 1.5
  // skips the block and is an invalid type.
  if ((v->is_number_unsigned() || v->is_number_integer()) && !v->is_number_float()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 0xFFFFFFFFll)
      return static_cast<std::uint32_t>(v->get<std::int64_t>());
    return std::unexpected("invalid value: integer " + base::dump_json(*v) + ", expected u32 for " + quoted(key));
  }
  return std::unexpected("invalid type: " + describe(*v) + ", expected u32 for " + quoted(key));
}

std::expected<bool, std::string> read_optional_bool(const base::json& obj, std::string_view key, bool fallback) {
  const base::json* v = field(obj, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) return std::unexpected("invalid type: " + describe(*v) + ", expected a boolean for " + quoted(key));
  return v->get<bool>();
}

// The parser throws on malformed input, an empty body included, and the catch turns that into a
// BadReplyError. Valid JSON of another kind is refused too: [] gives "invalid type: a sequence,
// expected a map".
std::expected<base::json, ApiError> read_json_object(const Reply& reply) {
  std::string_view text(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
  try {
    auto j = base::json::parse(text);
    if (!j.is_object()) return bad_reply("invalid type: " + describe(j) + ", expected a map");
    return j;
  } catch (const base::json::exception& e) {
    return bad_reply(e.what());
  }
}

// Both macros declare var and var_result in the surrounding scope and return from the calling
// function on failure. They expand to several statements, so they need a braced block, and a name
// can be used once per scope. This one wraps a reader's error string as a BadReplyError.
#define TRY_FIELD(var, expr)                                             \
  auto var##_result = (expr);                                            \
  if (!var##_result) return bad_reply(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

#define TRY_API(var, expr)                                                 \
  auto var##_result = (expr);                                              \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

std::expected<base::json, ApiError> prelogin(const SyncClient& client, std::string_view email) {
  auto request = JsonBody().text("email", email).into_request("POST", "/v1/auth/prelogin");
  TRY_API(reply, client.execute(request));
  TRY_API(obj, read_json_object(reply));
  // Only the presence of the key is checked; its value goes to the caller as it stands. It is
  // copied because obj ends with this function.
  const base::json* params = field(obj, "kdf_params");
  if (!params) return bad_reply("missing field `kdf_params`");
  return *params;
}

std::expected<LoginResp, ApiError> login(const SyncClient& client, std::string_view email, std::string_view auth_key,
                                         std::string_view device_name) {
  auto request = JsonBody()
                     .text("email", email)
                     .text("auth_key", auth_key)
                     .text("device_name", device_name)
                     .into_request("POST", "/v1/auth/login");
  TRY_API(reply, client.execute(request));
  // The reply holds the device token: parsed into wiping storage, the body wiped after; the
  // other fields are read from a plain copy without it.
  struct WipeBody {
    // A reference, so the reply's own bytes are wiped. wipe_body is declared after reply and is
    // therefore destroyed before it, on each return path below, while the storage still exists.
    std::vector<std::uint8_t>& body;
    ~WipeBody() { crypto::wipe(body.data(), body.size()); }
  } wipe_body{reply.body};
  // A body that does not parse becomes a null value, so the is_object test below covers both
  // malformed JSON and JSON of the wrong kind.
  base::secret_json parsed = base::parse_secret_json(std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()))
                                 .value_or(base::secret_json());
  // Converts a member by writing it as text and parsing that again, since the two JSON types
  // differ. The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
  auto as_plain = [](const base::secret_json& v) {
    auto text = v.dump(-1, ' ', false, base::secret_json::error_handler_t::replace);
    return base::json::parse(std::string_view(text.data(), text.size()));
  };
  if (!parsed.is_object()) {
    // Reading the body again with the plain reader yields the exact error text, which TRY_API
    // returns. The return below is reached only if that reader accepts it.
    TRY_API(unused, read_json_object(reply));
    (void)unused;
    return bad_reply("invalid type: expected a map");
  }
  base::json obj = base::json::object();
  for (auto it = parsed.begin(); it != parsed.end(); ++it)
    if (it.key() != "device_token") obj[std::string(it.key())] = as_plain(it.value());
  LoginResp out;
  TRY_FIELD(account_id, read_string(obj, "account_id"));
  TRY_FIELD(vault_id, read_string(obj, "vault_id"));
  TRY_FIELD(key_version, read_u32(obj, "key_version"));
  TRY_FIELD(pw_wrap, read_string(obj, "pw_wrap"));
  auto token = parsed.find("device_token");
  if (token == parsed.end()) return bad_reply("missing field `device_token`");
  if (!token->is_string())
    return bad_reply("invalid type: " + describe(as_plain(*token)) + ", expected a string for `device_token`");
  if (!valid_identifier(account_id) || !valid_identifier(vault_id))
    return bad_reply("the server sent an invalid account id");
  // get_ref gives a reference into parsed, so no further string is made before the bytes go into
  // device_token.
  const auto& t = token->get_ref<const base::wiping_string&>();
  out.device_token = crypto::SecureBuffer::from_text(std::string_view(t.data(), t.size()));
  out.account_id = std::move(account_id);
  out.vault_id = std::move(vault_id);
  out.key_version = key_version;
  out.pw_wrap = std::move(pw_wrap);
  return out;
}

// kdf_params_json must already be encoded, as raw embeds it unchanged; the other fields are
// escaped or formatted by the builder.
std::expected<void, ApiError> register_account(const SyncClient& client, const RegisterFields& f) {
  return send_ok(client, JsonBody()
                             .text("account_id", f.account_id)
                             .text("vault_id", f.vault_id)
                             .text("email", f.email)
                             .raw("kdf_params", f.kdf_params_json)
                             .text("auth_key", f.auth_key)
                             .number("key_version", f.key_version)
                             .text("pw_wrap", f.pw_wrap)
                             .text("rk_wrap", f.rk_wrap)
                             .text("rk_proof", f.rk_proof)
                             .into_request("POST", "/v1/auth/register"));
}

std::expected<void, ApiError> verify_email_code(const SyncClient& client, std::string_view email, std::string_view code) {
  return send_ok(client, JsonBody().text("email", email).text("code", code).into_request("POST", "/v1/auth/verify-email"));
}

std::expected<UnlockResp, ApiError> recover_unlock(const SyncClient& client, std::string_view email,
                                                   std::string_view code, std::string_view rk_proof) {
  auto request = JsonBody()
                     .text("email", email)
                     .text("code", code)
                     .text("rk_proof", rk_proof)
                     .into_request("POST", "/v1/auth/recover/unlock");
  TRY_API(reply, client.execute(request));
  TRY_API(obj, read_json_object(reply));
  UnlockResp out;
  TRY_FIELD(rk_wrap, read_string(obj, "rk_wrap"));
  TRY_FIELD(vault_id, read_string(obj, "vault_id"));
  TRY_FIELD(account_id, read_string(obj, "account_id"));
  TRY_FIELD(key_version, read_u32(obj, "key_version"));
  if (!valid_identifier(vault_id) || !valid_identifier(account_id))
    return bad_reply("the server sent an invalid account id");
  out.rk_wrap = std::move(rk_wrap);
  out.vault_id = std::move(vault_id);
  out.account_id = std::move(account_id);
  out.key_version = key_version;
  return out;
}

// With vault "v1" and blob "b2" the result is /v1/vaults/v1/blobs/b2. The blob id is tested first,
// so its error wins when both ids are bad.
base::Result<std::string> blob_url(std::string_view vault_id, std::string_view blob_id) {
  if (!valid_identifier(blob_id)) return base::fail("invalid blob id");
  if (!valid_identifier(vault_id)) return base::fail("invalid vault id");
  return "/v1/vaults/" + std::string(vault_id) + "/blobs/" + std::string(blob_id);
}

void set_if_match(Request& request, std::uint64_t revision) { request.if_match = revision; }

// The request must already carry its if_match revision, as nothing here adds one. A reply without
// a valid rev or seq gives a BadReplyError even though the server may have applied the change.
std::expected<PutResp, ApiError> fetch_put_resp(const SyncClient& client, Request request) {
  TRY_API(reply, client.execute(request));
  TRY_API(obj, read_json_object(reply));
  TRY_FIELD(rev, read_u64(obj, "rev"));
  TRY_FIELD(seq, read_u64(obj, "seq"));
  return PutResp{rev, seq};
}

std::expected<PutResp, ApiError> put_blob(const SyncClient& client, std::string_view vault_id, std::string_view blob_id,
                                          std::uint64_t base_rev, std::vector<std::uint8_t> sealed) {
  auto path = blob_url(vault_id, blob_id);
  // A bad id is reported as a TransportError although nothing was sent, since ApiError has no kind
  // for local checks.
  if (!path) return std::unexpected(ApiError{TransportError{path.error()}});
  Request r;
  r.method = "PUT";
  r.path = std::move(*path);
  r.content_type = "application/octet-stream";
  r.body = crypto::SecureBuffer::from(sealed);
  set_if_match(r, base_rev);
  return fetch_put_resp(client, std::move(r));
}

std::expected<PutResp, ApiError> delete_blob(const SyncClient& client, std::string_view vault_id,
                                             std::string_view blob_id, std::uint64_t base_rev) {
  auto path = blob_url(vault_id, blob_id);
  if (!path) return std::unexpected(ApiError{TransportError{path.error()}});
  Request r;
  r.method = "DELETE";
  r.path = std::move(*path);
  set_if_match(r, base_rev);
  return fetch_put_resp(client, std::move(r));
}

std::expected<ChangesWire, ApiError> get_changes(const SyncClient& client, std::string_view vault_id,
                                                 std::uint64_t since, std::uint32_t limit) {
  if (!valid_identifier(vault_id)) return std::unexpected(ApiError{TransportError{"invalid vault id"}});
  Request r;
  r.method = "GET";
  r.path = "/v1/vaults/" + std::string(vault_id) + "/changes?since=" + std::to_string(since) +
           "&limit=" + std::to_string(limit);
  r.reply_limit = kChangesReplyLimit;
  TRY_API(reply, client.execute(r));
  TRY_API(obj, read_json_object(reply));
  ChangesWire out;
  const base::json* entries = field(obj, "entries");
  if (!entries) return bad_reply("missing field `entries`");
  if (!entries->is_array()) return bad_reply("invalid type: " + describe(*entries) + ", expected a sequence for `entries`");
  // One malformed entry fails the whole page, so a caller cannot take next_seq from a page with
  // entries missing.
  for (const auto& e : *entries) {
    if (!e.is_object()) return bad_reply("invalid type: " + describe(e) + ", expected a map in `entries`");
    TRY_FIELD(seq, read_u64(e, "seq"));
    TRY_FIELD(blob_id, read_string(e, "blob_id"));
    TRY_FIELD(rev, read_u64(e, "rev"));
    TRY_FIELD(deleted, read_optional_bool(e, "deleted", false));
    out.entries.push_back(ChangeWire{seq, std::move(blob_id), rev, deleted});
  }
  TRY_FIELD(next_seq, read_u64(obj, "next_seq"));
  TRY_FIELD(more, read_optional_bool(obj, "more", false));
  out.next_seq = next_seq;
  out.more = more;
  return out;
}

std::optional<std::uint64_t> parse_x_rev(std::string_view value) {
  // Runs before the trimming, so a control character other than tab refuses the value even at its
  // ends.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Only one plus is dropped: "+7" gives 7, "++7" fails the digit test, and "+" alone leaves
  // nothing and is refused.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so out never wraps. For 18446744073709551615 the last step has out
    // = 1844674407370955161 and d = 5, which exactly meets the bound; with d = 6 the bound is one
    // lower and the value is refused.
    if (out > (UINT64_MAX - d) / 10) return std::nullopt;
    out = out * 10 + d;
  }
  return out;
}

std::expected<BlobReply, ApiError> get_blob(const SyncClient& client, std::string_view vault_id,
                                            std::string_view blob_id) {
  auto path = blob_url(vault_id, blob_id);
  if (!path) return std::unexpected(ApiError{TransportError{path.error()}});
  Request r;
  r.method = "GET";
  r.path = std::move(*path);
  r.reply_limit = kBlobReplyLimit;
  TRY_API(reply, client.execute(r));
  BlobReply out;
  // A missing or unreadable header leaves rev empty and does not fail the call; the blob is still
  // returned.
  if (auto h = reply.header("x-rev")) out.rev = parse_x_rev(*h);
  out.blob = std::move(reply.body);
  return out;
}

base::Status remove_device(const SyncClient& client, std::string_view device_id) {
  if (!valid_identifier(device_id)) return base::fail("invalid device id");
  Request r;
  r.method = "DELETE";
  r.path = "/v1/devices/" + std::string(device_id);
  auto sent = api_send_ok(client, r);
  if (!sent) return base::fail(api_error_message(sent.error()));
  return {};
}

}  // namespace sync_api

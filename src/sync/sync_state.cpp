/*
 * Turns a vault's sync state into JSON text and back, and loads and replaces its file.
 * sync_state_json writes one fixed layout; parse_sync_state first tries WrittenLayout, which knows
 * that layout, and hands any other text to the JSON library. The writer and WrittenLayout have to
 * change together: if they drift apart, files are still read through the library, but the fast
 * path is lost. Writing goes through a temporary name and a rename that the caller's gate
 * controls.
 */
#include "sync/sync_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "crypto/random.h"
#include "sync_api/endpoints.h"

namespace sync_core {
namespace {

namespace fs = std::filesystem;

fs::path state_path(const fs::path& vault) { return vault / ".tovalmere" / "sync.json"; }

// Printable ASCII without quote or backslash: the JSON text is the string itself in quotes.
bool plain_ascii(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Strings that need no escaping are copied straight between quotes; others, such as paths with
// accented letters, are left to the library.
void append_json_string(std::string& out, const std::string& v) {
  if (plain_ascii(v)) {
    out += '"';
    out += v;
    out += '"';
  } else {
    out += base::dump_json(base::json(v));
  }
}

// Reads the exact text this module writes, without building a JSON document (a large
// vault's state is read at the start of every run). Anything else, valid JSON laid out
// differently included, gives nullopt and goes to the general reader.
class WrittenLayout {
 public:
  explicit WrittenLayout(std::string_view text) : t_(text) {}

  // Matches the text piece by piece in the order sync_state_json writes it. The first mismatch
  // drops the partly filled state, so a caller never sees half a result.
  std::optional<SyncState> read() {
    SyncState s;
    std::uint64_t version = 0;
    if (!lit("{\n  \"version\": ") || !number(version) || version > 255) return std::nullopt;
    s.version = static_cast<std::uint8_t>(version);
    if (!lit(",\n  \"device_id\": ") || !string(s.device_id)) return std::nullopt;
    if (!lit(",\n  \"cursor\": ") || !number(s.cursor) || !lit(",\n  \"notes\": {")) return std::nullopt;
    // An empty map is written as {} on one line, so both closing braces follow directly.
    if (lit("}\n}")) return at_end() ? std::optional(std::move(s)) : std::nullopt;
    for (bool first = true;; first = false) {
      // A failed lit() consumes nothing, so the loop can probe for another note and leave the
      // closing braces to the test after it.
      if (!lit(first ? "\n    " : ",\n    ")) break;
      std::string id;
      NoteState n;
      if (!string(id) || !lit(": {\n      \"blob_id\": ") || !string(n.blob_id) || !lit(",\n      \"rev\": ") ||
          !number(n.rev) || !lit(",\n      \"hash\": ") || !string(n.hash) || !lit(",\n      \"path\": ") ||
          !string(n.path) || !lit(",\n      \"deleted\": "))
        return std::nullopt;
      if (lit("true")) n.deleted = true;
      else if (!lit("false")) return std::nullopt;
      if (!lit("\n    }")) return std::nullopt;
      std::size_t before = s.notes.size();
      s.notes.emplace_hint(s.notes.end(), std::move(id), std::move(n));  // written in byte order
      // emplace_hint returns an iterator whether or not it inserted, so the unchanged size is what
      // reveals a duplicate.
      if (s.notes.size() == before) return std::nullopt;  // a repeated key: the general reader decides
    }
    if (!lit("\n  }\n}") || !at_end()) return std::nullopt;
    return s;
  }

 private:
  // Moves on only after a full match. substr shortens its result at the end of the text, so a
  // literal longer than the remainder simply does not match.
  bool lit(std::string_view l) {
    if (t_.substr(pos_, l.size()) != l) return false;
    pos_ += l.size();
    return true;
  }
  bool at_end() const { return pos_ == t_.size(); }
  bool number(std::uint64_t& out) {
    std::size_t start = pos_;
    std::uint64_t v = 0;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      unsigned d = static_cast<unsigned>(t_[pos_] - '0');
      // Tests before multiplying, so v never overflows: after 1844674407370955161 a digit 5 gives
      // exactly UINT64_MAX and is accepted, a 6 is refused.
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
      ++pos_;
    }
    std::size_t len = pos_ - start;
    // JSON allows no leading zeros: 0 is a number, 07 is not.
    if (len == 0 || (len > 1 && t_[start] == '0')) return false;
    out = v;
    return true;
  }
  // Finds the closing quote first, then either copies the content or has the library decode the
  // token with its quotes.
  bool string(std::string& out) {
    if (pos_ >= t_.size() || t_[pos_] != '"') return false;
    std::size_t end = pos_ + 1;
    bool plain = true;
    while (end < t_.size() && t_[end] != '"') {
      auto u = static_cast<unsigned char>(t_[end]);
      if (u < 0x20 || u >= 0x80) plain = false;
      // The byte after a backslash is skipped, so an escaped quote does not end the string. A
      // backslash at the very end pushes `end` past the text, which the test after the loop
      // catches.
      if (t_[end] == '\\') {
        plain = false;
        ++end;
      }
      ++end;
    }
    if (end >= t_.size()) return false;
    std::string_view token = t_.substr(pos_, end + 1 - pos_);
    pos_ = end + 1;
    if (plain) {
      out.assign(token.substr(1, token.size() - 2));
      return true;
    }
    // Escapes and non-ASCII bytes are left to the library; with exceptions off, a malformed token
    // yields a value that is not a string.
    base::json j = base::json::parse(token, nullptr, /*allow_exceptions=*/false);
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string sync_state_json(const SyncState& state) {
  // Written by hand: a JSON library object keeping insertion order looks each key up in a
  // list, which is quadratic over a large vault's notes.
  std::string out;
  // An estimate that spares repeated growth, not a limit: ten notes reserve 2096 bytes.
  out.reserve(96 + state.notes.size() * 200);
  out += "{\n  \"version\": ";
  out += std::to_string(state.version);
  out += ",\n  \"device_id\": ";
  append_json_string(out, state.device_id);
  out += ",\n  \"cursor\": ";
  out += std::to_string(state.cursor);
  out += ",\n  \"notes\": ";
  if (state.notes.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [id, n] : state.notes) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      append_json_string(out, id);
      out += ": {\n      \"blob_id\": ";
      append_json_string(out, n.blob_id);
      out += ",\n      \"rev\": ";
      out += std::to_string(n.rev);
      out += ",\n      \"hash\": ";
      append_json_string(out, n.hash);
      out += ",\n      \"path\": ";
      append_json_string(out, n.path);
      out += ",\n      \"deleted\": ";
      out += n.deleted ? "true" : "false";
      out += "\n    }";
    }
    out += "\n  }";
  }
  // No newline may follow, since WrittenLayout requires the text to end at this brace.
  out += "\n}";
  return out;
}

// The library path accepts any key order and spacing and ignores fields it does not ask for, but
// each field read below must be present with the right type.
base::Result<SyncState> parse_sync_state(std::string_view text) {
  if (auto written = WrittenLayout(text).read()) return std::move(*written);
  base::json j;
  try {
    j = base::json::parse(text);
  } catch (const base::json::exception& e) {
    return base::fail(e.what());
  }
  if (!j.is_object()) return base::fail("expected a JSON object");
  SyncState s;
  auto version = TRY(sync_api::read_u64(j, "version"));
  // Tested before the cast, which would turn 256 into 0.
  if (version > 255) return base::fail("invalid value: integer " + std::to_string(version) + ", expected u8 for `version`");
  s.version = static_cast<std::uint8_t>(version);
  s.device_id = TRY(sync_api::read_string(j, "device_id"));
  s.cursor = TRY(sync_api::read_u64(j, "cursor"));
  auto notes = j.find("notes");
  if (notes == j.end()) return base::fail("missing field `notes`");
  if (!notes->is_object()) return base::fail("invalid type: expected a map for `notes`");
  for (const auto& [id, e] : notes->items()) {
    if (!e.is_object()) return base::fail("invalid type: expected a map for note " + id);
    NoteState n;
    n.blob_id = TRY(sync_api::read_string(e, "blob_id"));
    n.rev = TRY(sync_api::read_u64(e, "rev"));
    n.hash = TRY(sync_api::read_string(e, "hash"));
    n.path = TRY(sync_api::read_string(e, "path"));
    auto del = e.find("deleted");
    if (del == e.end()) return base::fail("missing field `deleted`");
    if (!del->is_boolean()) return base::fail("invalid type: expected a boolean for `deleted`");
    n.deleted = del->get<bool>();
    s.notes.emplace(id, std::move(n));
  }
  return s;
}

// text_read receives the file's exact text only when it parsed; after an error or for a fresh
// state it is empty. A fresh state has a new random device id and is not written here.
base::Result<SyncState> load_sync_state(const fs::path& vault, std::string* text_read) {
  if (text_read) text_read->clear();
  std::ifstream in(state_path(vault), std::ios::binary);
  if (!in) {
    // Saved at once, because the lstat below may overwrite errno.
    int err = errno;
    struct stat st {};
    // Only a path that does not exist leads to a fresh state. A file that is there but cannot be
    // opened is an error, so its contents are not mistaken for a first run.
    if (::lstat(state_path(vault).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      SyncState fresh;
      auto id = crypto::random_hex(8);
      if (!id) return base::fail("cannot read sync state: " + id.error());
      fresh.device_id = std::move(*id);
      return fresh;
    }
    return base::fail("cannot read sync state: " + std::string(std::strerror(err ? err : EIO)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::fail("cannot read sync state: " + std::string(std::strerror(errno ? errno : EIO)));
  std::string read = std::move(text).str();
  // An empty file is not valid JSON, so it is reported as damaged rather than taken for a new
  // vault.
  auto parsed = parse_sync_state(read);
  if (!parsed) return base::fail("sync state is damaged: " + parsed.error());
  if (text_read) *text_read = std::move(read);
  return parsed;
}

base::Status write_sync_state(const SyncState& state, const fs::path& vault, const vault::RenameGate& gate,
                              std::string_view called_off_text) {
  return write_sync_state_text(sync_state_json(state), vault, gate, called_off_text);
}

base::Status write_sync_state_text(const std::string& text, const fs::path& vault, const vault::RenameGate& gate,
                                   std::string_view called_off_text) {
  std::error_code ec;
  // Creates a single level and accepts an existing folder; if the vault itself is missing, this
  // fails instead of recreating it.
  fs::create_directory(vault / ".tovalmere", ec);
  if (ec) return base::fail(ec.message());
  return vault::write_file_atomic_gated(state_path(vault), text, "sync.json.tmp", gate, called_off_text);
}

}  // namespace sync_core

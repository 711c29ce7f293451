#include "sync/sync_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "crypto/random.h"
#include "sync_api/endpoints.h"

namespace sync_core {
namespace {

namespace fs = std::filesystem;

fs::path state_path(const fs::path& vault) { return vault / ".tovalmere" / "sync.json"; }

}  // namespace

std::string sync_state_json(const SyncState& state) {
  // Written by hand: a JSON library object keeping insertion order looks each key up in a
  // list, which is quadratic over a large vault's notes.
  auto str = [](const std::string& v) { return base::dump_json(base::json(v)); };
  std::string out = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"device_id\": " +
                    str(state.device_id) + ",\n  \"cursor\": " + std::to_string(state.cursor) + ",\n  \"notes\": ";
  if (state.notes.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [id, n] : state.notes) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      out += str(id) + ": {\n      \"blob_id\": " + str(n.blob_id) + ",\n      \"rev\": " + std::to_string(n.rev) +
             ",\n      \"hash\": " + str(n.hash) + ",\n      \"path\": " + str(n.path) +
             ",\n      \"deleted\": " + (n.deleted ? "true" : "false") + "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

base::Result<SyncState> parse_sync_state(std::string_view text) {
  base::json j;
  try {
    j = base::json::parse(text);
  } catch (const base::json::exception& e) {
    return base::fail(e.what());
  }
  if (!j.is_object()) return base::fail("expected a JSON object");
  SyncState s;
  auto version = TRY(sync_api::read_u64(j, "version"));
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

base::Result<SyncState> load_sync_state(const fs::path& vault) {
  std::ifstream in(state_path(vault), std::ios::binary);
  if (!in) {
    int err = errno;
    struct stat st {};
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
  auto parsed = parse_sync_state(text.str());
  if (!parsed) return base::fail("sync state is damaged: " + parsed.error());
  return parsed;
}

base::Status write_sync_state(const SyncState& state, const fs::path& vault, const vault::RenameGate& gate,
                              std::string_view called_off_text) {
  std::error_code ec;
  fs::create_directory(vault / ".tovalmere", ec);
  if (ec) return base::fail(ec.message());
  return vault::write_file_atomic_gated(state_path(vault), sync_state_json(state), "sync.json.tmp", gate,
                                        called_off_text);
}

}  // namespace sync_core
